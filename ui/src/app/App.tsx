import { Suspense, useCallback, useEffect, useRef, useState } from 'react';
import type { Api, AppSettings, UpdateState } from '../bridge/api';
import { Sidebar } from '../views/Sidebar';
import { TabBar } from '../views/TabBar';
import { DEFAULT_LOOK, type TerminalLook } from '../views/terminalLook';
import { preloadViews } from './lazyView';
import { ConnectDialog, SftpPanel, TerminalView } from './lazyViews';
import { applyTheme } from './theme';
import { useConnectFlow } from './useConnectFlow';
import { useNotice } from './useNotice';
import { useSessions } from './useSessions';
import { nextTabId, useTabs } from './useTabs';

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

const TOOLBAR: Array<[string, string, 'sftp' | 'tunnels' | 'quick' | 'batch' | 'settings']> = [
  ['SFTP', '打开/关闭 SFTP 面板 (Ctrl+Shift+F)', 'sftp'],
  ['隧道', '端口转发 / 隧道管理', 'tunnels'],
  ['快捷命令', '快捷命令 (Ctrl+Shift+Q)', 'quick'],
  ['批量命令', '批量命令（向多个连接同时发送）', 'batch'],
  ['设置', '设置 (Ctrl+,)', 'settings'],
];

function lookOf(settings: AppSettings | null): TerminalLook {
  if (!settings) return DEFAULT_LOOK;
  return {
    fontSize: settings.fontSize || DEFAULT_LOOK.fontSize,
    fontFamily: settings.fontFamily || DEFAULT_LOOK.fontFamily,
    scrollback: settings.scrollback ?? DEFAULT_LOOK.scrollback,
  };
}

export function App({ api }: { api: Api }) {
  const mounted = useRef(true);
  const alive = useCallback(() => mounted.current, []);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const { notice, noticeType, showNotice, showError } = useNotice();
  const disconnect = useCallback((id: string) => void api.disconnect(id).catch(() => undefined), [api]);
  const { tabs, activeTabId, setActiveTabId, addTab, closeTab, setTabStatus } = useTabs(disconnect);
  const { sessions, refreshSessions, removeSession, importOpenSSH } = useSessions(api, showError, alive);

  const [dialogs, setDialogs] = useState({ dialog: false, sftp: false, tunnels: false, quick: false, settings: false, batch: false });
  const setDialog = useCallback((key: keyof typeof dialogs, open: boolean) => setDialogs((d) => ({ ...d, [key]: open })), []);
  const toggleSftp = useCallback(() => setDialogs((d) => ({ ...d, sftp: !d.sftp })), []);

  const flow = useConnectFlow(api, {
    addTab,
    refreshSessions,
    onConnected: useCallback(() => setDialog('dialog', false), [setDialog]),
    alive,
  });

  const [settings, setSettings] = useState<AppSettings | null>(null);
  // Kept for the update dialog, which reads them.
  const [, setUpdateState] = useState<UpdateState>({ status: 'idle', info: null, progress: 0 });
  const [, setUpdateDialogOpen] = useState(false);

  // A tab's status follows its connection: the shell's end marks it closed.
  useEffect(
    () =>
      api.onShellMessage((m) => {
        if (m.type === 'close') setTabStatus(m.id, 'closed');
      }),
    [api, setTabStatus],
  );

  // The terminal and the dialogs load once the welcome page is on screen.
  useEffect(() => {
    const timer = setTimeout(() => void preloadViews(), 300);
    return () => clearTimeout(timer);
  }, []);

  // Start-up, in order: update state, settings and theme, the session list, shortcuts.
  const tabsRef = useRef({ tabs, activeTabId });
  tabsRef.current = { tabs, activeTabId };
  useEffect(() => {
    let closeTimer: ReturnType<typeof setTimeout> | undefined;
    const onUpdate = (state: UpdateState) => {
      if (!mounted.current) return;
      setUpdateState(state);
      if (state.status === 'available') setUpdateDialogOpen(true);
      if (state.status === 'up-to-date') {
        clearTimeout(closeTimer);
        closeTimer = setTimeout(() => setUpdateDialogOpen(false), 2500);
      }
    };
    const stopUpdates = api.onUpdateStatus(onUpdate);
    api.getUpdateStatus().then(onUpdate, () => undefined);
    api.getSettings().then(
      (s) => {
        if (!mounted.current) return;
        setSettings(s);
        applyTheme(s.theme);
      },
      (err) => console.error('[App] 加载设置失败：', err),
    );
    void refreshSessions();
    const stopShortcuts = api.onShortcut((name) => {
      const { tabs: ts, activeTabId: active } = tabsRef.current;
      if (name === 'shortcut:new-connection') setDialog('dialog', true);
      else if (name === 'shortcut:next-tab') {
        const next = nextTabId(ts, active);
        if (next !== null) setActiveTabId(next);
      } else if (name === 'shortcut:toggle-sftp') {
        if (active !== null && ts.some((t) => t.id === active)) toggleSftp();
      } else if (name === 'shortcut:quick-commands') setDialog('quick', true);
      else if (name === 'shortcut:settings') setDialog('settings', true);
    });
    return () => {
      stopUpdates();
      stopShortcuts();
      clearTimeout(closeTimer);
    };
  }, [api, refreshSessions, setDialog, setActiveTabId, toggleSftp]);

  const activeTab = tabs.find((t) => t.id === activeTabId);
  const look = lookOf(settings);

  const closeFromTabBar = (id: string) => {
    if (dialogs.sftp && id === activeTabId) setDialog('sftp', false);
    closeTab(id);
  };

  return (
    <div className="app">
      <Sidebar
        sessions={sessions}
        onNew={() => {
          flow.openCreate();
          setDialog('dialog', true);
        }}
        onEdit={(s) => {
          flow.openEdit(s);
          setDialog('dialog', true);
        }}
        onDelete={(id) => void removeSession(id)}
        onConnect={(s) => void flow.connectFromSession(s)}
        onImportOpenSSH={() => void importOpenSSH(showNotice)}
        onCheckUpdate={() => setUpdateDialogOpen(true)}
      />
      <div className="main-column">
        <TabBar tabs={tabs} activeTabId={activeTabId} onSelect={setActiveTabId} onClose={closeFromTabBar} />
        {flow.connectError && <div className="banner">连接失败：{flow.connectError}</div>}
        {notice && <div className={`banner ${noticeType === 'error' ? 'error' : 'ok'}`}>{notice}</div>}
        <main className="workspace">
          {tabs.length === 0 ? (
            <Welcome />
          ) : (
            tabs.map((t) => (
              <div key={t.id} className={`terminal-pane${t.id === activeTabId ? ' active' : ''}`}>
                <Suspense fallback={null}>
                  <TerminalView api={api} connId={t.id} active={t.id === activeTabId} look={look} />
                </Suspense>
              </div>
            ))
          )}
        </main>
        {activeTab && (
          <div className="toolbar">
            {TOOLBAR.map(([text, title, key]) => (
              <button
                key={key}
                className={`tool-btn${key === 'sftp' && dialogs.sftp ? ' on' : ''}`}
                title={title}
                onClick={() => (key === 'sftp' ? toggleSftp() : setDialog(key, true))}
              >
                {text}
              </button>
            ))}
          </div>
        )}
      </div>
      <Suspense fallback={null}>
        {activeTab && dialogs.sftp && (
          <SftpPanel key={activeTab.id} api={api} connId={activeTab.id} onClose={() => setDialog('sftp', false)} />
        )}
        {dialogs.dialog && (
          <ConnectDialog
            api={api}
            open={dialogs.dialog}
            editing={flow.editing}
            connecting={flow.connecting}
            error={flow.connectError}
            onCancel={() => setDialog('dialog', false)}
            onSubmit={(request, name, saveOption, group) => void flow.doConnect(request, name, saveOption, group)}
          />
        )}
      </Suspense>
    </div>
  );
}
