export function Welcome() {
  return (
    <div className="welcome">
      <b>OmbrelSSH Tarvel</b>
      <br />
      左侧「新建连接」或双击已保存会话开始
      <br />
      支持 密码 / 私钥 · 多标签 · 会话管理 · 跳板机 · SFTP · 端口转发
    </div>
  );
}

export function App() {
  return (
    <div className="app">
      <main className="workspace">
        <Welcome />
      </main>
    </div>
  );
}
