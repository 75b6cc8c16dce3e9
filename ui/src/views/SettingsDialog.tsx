import { useCallback, useEffect, useRef, useState } from 'react';
import type { Api, AppSettings, ConnectionTestResult } from '../bridge/api';
import { errorText } from '../app/errorText';
import { AppSettingsFields, ReportingFields, type Reporting } from './settingsFields';
import { reportingCopy, reportingToSave, SAVED_BANNER_MS, settingsToSave } from './settingsForm';
import { useSavedBanner } from './useSavedBanner';
import '../styles/settings.css';
import { useEscapeCloses } from '../app/useEscapeCloses';

interface Props {
  api: Api;
  onClose: () => void;
  onSettingsChange: (settings: AppSettings) => void;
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
  const box = useEscapeCloses(true, onClose);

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
      <div className="modal settings-modal" ref={box} tabIndex={-1} onClick={(e) => e.stopPropagation()}>
        <div className="modal-header">
          <h3>设置</h3>
          {/* Over the header's free middle: showing it moves nothing else in the dialog. */}
          {saved && <div className="settings-saved" role="status">设置已保存</div>}
          <button className="btn-close" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="modal-body">
          {error && <div className="banner error">{error}</div>}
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
              <AppSettingsFields settings={settings} edit={edit} />
              <div className="settings-section">
                <h4>后台管理与数据上报</h4>
                <ReportingFields config={reporting} edit={editReporting} />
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
