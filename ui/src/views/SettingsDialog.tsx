import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import type { Api, AppSettings, BackendConfig, ConnectionTestResult } from '../bridge/api';
import { errorText } from '../app/errorText';
import {
  numberFromText,
  reportingCopy,
  reportingToSave,
  SAVED_BANNER_MS,
  settingsToSave,
  THEME_CHOICES,
} from './settingsForm';
import { useSavedBanner } from './useSavedBanner';
import '../styles/settings.css';

interface Props {
  api: Api;
  onClose: () => void;
  onSettingsChange: (settings: AppSettings) => void;
}

type Reporting = Required<BackendConfig>;

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="form-group">
      <span>{label}</span>
      {children}
    </label>
  );
}

function Check({ label, checked, onChange, note }: { label: string; checked: boolean; onChange: (v: boolean) => void; note?: string }) {
  return (
    <div className="form-group">
      <label className="check">
        <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
        <span>{label}</span>
      </label>
      {note && <div className="settings-note">{note}</div>}
    </div>
  );
}

function NumberField(props: { label: string; value: number; min: number; max: number; step?: number; onChange: (v: number) => void }) {
  return (
    <Field label={props.label}>
      <input
        type="number"
        min={props.min}
        max={props.max}
        step={props.step}
        value={String(props.value)}
        onChange={(e) => props.onChange(numberFromText(e.target.value))}
      />
    </Field>
  );
}

export function SettingsDialog({ api, onClose, onSettingsChange }: Props) {
  const alive = useRef(true);
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [reporting, setReporting] = useState<Reporting | null>(null);
  const [error, setError] = useState('');
  const [loadFailed, setLoadFailed] = useState(false);
  const [saved, showSaved] = useSavedBanner(SAVED_BANNER_MS);
  const [testing, setTesting] = useState(false);
  const [testResult, setTestResult] = useState<ConnectionTestResult | null>(null);

  const load = useCallback(() => {
    setLoadFailed(false);
    setError('');
    Promise.all([api.getSettings(), api.getBackendConfig()]).then(
      ([s, c]) => {
        if (!alive.current) return;
        setSettings(s);
        setReporting(reportingCopy(c ?? {}));
      },
      (err) => {
        if (!alive.current) return;
        setError(errorText(err));
        setLoadFailed(true);
      },
    );
  }, [api]);

  useEffect(() => {
    alive.current = true;
    load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  const edit = (patch: Partial<AppSettings>) => setSettings((s) => (s ? { ...s, ...patch } : s));
  const editReporting = (patch: Partial<Reporting>) => setReporting((c) => (c ? { ...c, ...patch } : c));

  const saveSettings = async () => {
    if (!settings) return;
    try {
      const stored = await api.saveSettings(settingsToSave(settings));
      if (!alive.current) return;
      setSettings(stored);
      onSettingsChange(stored);
      showSaved();
    } catch (err) {
      if (alive.current) setError(errorText(err));
    }
  };

  const saveReporting = async () => {
    if (!reporting) return;
    try {
      const stored = await api.saveBackendConfig(reportingToSave(reporting));
      if (!alive.current) return;
      setReporting(reportingCopy(stored ?? {}));
      showSaved();
    } catch (err) {
      if (alive.current) setError(errorText(err));
    }
  };

  // The test turns reporting on and stores the address shown, then asks the service; the check
  // boxes keep showing what they showed.
  const testConnection = async () => {
    if (!reporting) return;
    setTesting(true);
    setTestResult(null);
    let result: ConnectionTestResult;
    try {
      await api.saveBackendConfig({ enabled: true, baseUrl: reporting.baseUrl });
      result = await api.testBackendConnection();
    } catch (err) {
      result = { success: false, message: errorText(err) };
    }
    if (!alive.current) return;
    setTestResult(result);
    setTesting(false);
  };

  return (
    <div className="modal-overlay" onClick={onClose}>
      <div className="modal settings-modal" onClick={(e) => e.stopPropagation()}>
        <div className="modal-header">
          <h3>设置</h3>
          <button className="btn-close" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="modal-body">
          {error && <div className="banner error">{error}</div>}
          {saved && <div className="settings-saved">设置已保存</div>}
          {!settings || !reporting ? (
            loadFailed ? (
              <div className="settings-loading">
                <button className="btn-secondary" onClick={load}>
                  重试
                </button>
              </div>
            ) : (
              <div className="settings-loading">加载中...</div>
            )
          ) : (
            <>
              <div className="form-group">
                <span>主题</span>
                <div className="theme-choices">
                  {THEME_CHOICES.map(([value, text]) => (
                    <button
                      key={value}
                      className={settings.theme === value ? 'btn-primary' : 'btn-secondary'}
                      onClick={() => edit({ theme: value })}
                    >
                      {text}
                    </button>
                  ))}
                </div>
              </div>
              <Field label={`终端字体大小（${settings.fontSize}px）`}>
                <input
                  type="range"
                  min={10}
                  max={24}
                  value={settings.fontSize}
                  onChange={(e) => edit({ fontSize: numberFromText(e.target.value) })}
                />
              </Field>
              <Field label="终端字体">
                <input
                  type="text"
                  placeholder="'Cascadia Code', 'Consolas', monospace"
                  value={settings.fontFamily}
                  onChange={(e) => edit({ fontFamily: e.target.value })}
                />
              </Field>
              <NumberField
                label={`滚动缓冲行数（${settings.scrollback}）`}
                value={settings.scrollback}
                min={100}
                max={100000}
                onChange={(v) => edit({ scrollback: v })}
              />
              <NumberField
                label={`Keep-Alive 间隔（毫秒，${settings.keepaliveInterval}）`}
                value={settings.keepaliveInterval}
                min={0}
                max={600000}
                step={1000}
                onChange={(v) => edit({ keepaliveInterval: v })}
              />
              <Check label="启动时自动检查更新" checked={settings.autoCheckUpdates} onChange={(v) => edit({ autoCheckUpdates: v })} />

              <div className="settings-section">
                <h4>后台管理与数据上报</h4>
                <Check
                  label="启用使用统计上报（帮助改进产品）"
                  note="仅上报功能使用情况，不上报密码、私钥、命令内容等敏感信息"
                  checked={reporting.enabled}
                  onChange={(v) => editReporting({ enabled: v })}
                />
                <Check
                  label="启用崩溃与异常日志上报"
                  checked={reporting.errorReportingEnabled}
                  onChange={(v) => editReporting({ errorReportingEnabled: v })}
                />
                <Field label="后台 API 地址">
                  <input
                    type="text"
                    placeholder="https://api.sshtarvel.app"
                    value={reporting.baseUrl}
                    onChange={(e) => editReporting({ baseUrl: e.target.value })}
                  />
                </Field>
                <NumberField
                  label={`批量上报间隔（毫秒，${reporting.reportInterval}）`}
                  value={reporting.reportInterval}
                  min={5000}
                  max={300000}
                  step={5000}
                  onChange={(v) => editReporting({ reportInterval: v })}
                />
                <div className="settings-actions">
                  <button className="btn-secondary" disabled={testing} onClick={() => void testConnection()}>
                    {testing ? '测试中...' : '测试连接'}
                  </button>
                  {testResult && (
                    <span className={`test-result ${testResult.success ? 'ok' : 'failed'}`}>
                      {testResult.success ? '✓ ' : '✗ '}
                      {testResult.message}
                    </span>
                  )}
                  <button className="btn-primary" onClick={() => void saveReporting()}>
                    保存后台设置
                  </button>
                </div>
              </div>
            </>
          )}
        </div>
        {settings && reporting && (
          <div className="actions">
            <button className="btn-primary" onClick={() => void saveSettings()}>
              保存设置
            </button>
            <button className="btn-secondary" onClick={onClose}>
              关闭
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
