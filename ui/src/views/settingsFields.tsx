// The settings dialog's controls: what each field shows and how its edits reach the dialog's copy.
import type { ReactNode } from 'react';
import type { AppSettings, BackendConfig } from '../bridge/api';
import { CURSOR_STYLE_CHOICES, numberFromText, THEME_CHOICES } from './settingsForm';

export type Reporting = Required<BackendConfig>;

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

function TextField(props: { label: string; placeholder: string; value: string; onChange: (v: string) => void }) {
  return (
    <Field label={props.label}>
      <input type="text" placeholder={props.placeholder} value={props.value} onChange={(e) => props.onChange(e.target.value)} />
    </Field>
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

export function AppSettingsFields({ settings, edit }: { settings: AppSettings; edit: (patch: Partial<AppSettings>) => void }) {
  return (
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
      <TextField
        label="终端字体"
        placeholder="'Cascadia Code', 'Consolas', monospace"
        value={settings.fontFamily}
        onChange={(v) => edit({ fontFamily: v })}
      />
      <div className="form-group cursor-row">
        <span>光标样式</span>
        <div className="cursor-choices">
          {CURSOR_STYLE_CHOICES.map(([value, text]) => (
            <button
              key={value}
              className={`btn-small ${settings.cursorStyle === value ? 'btn-primary' : 'btn-secondary'}`}
              onClick={() => edit({ cursorStyle: value })}
            >
              {text}
            </button>
          ))}
          <label className="check">
            <input type="checkbox" checked={settings.cursorBlink} onChange={(e) => edit({ cursorBlink: e.target.checked })} />
            <span>光标闪烁</span>
          </label>
        </div>
      </div>
      <div className="field-pair">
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
      </div>
      <div className="check-row">
        <Check label="启动时自动检查更新" checked={settings.autoCheckUpdates} onChange={(v) => edit({ autoCheckUpdates: v })} />
        <Check label="启用压缩（慢速链路更快）" checked={settings.compression} onChange={(v) => edit({ compression: v })} />
      </div>
    </>
  );
}

export function ReportingFields({ config, edit }: { config: Reporting; edit: (patch: Partial<Reporting>) => void }) {
  return (
    <>
      <Check
        label="启用使用统计上报（帮助改进产品）"
        note="仅上报功能使用情况，不上报密码、私钥、命令内容等敏感信息"
        checked={config.enabled}
        onChange={(v) => edit({ enabled: v })}
      />
      <Check
        label="启用崩溃与异常日志上报"
        checked={config.errorReportingEnabled}
        onChange={(v) => edit({ errorReportingEnabled: v })}
      />
      <TextField label="后台 API 地址" placeholder="https://api.sshtarvel.app" value={config.baseUrl} onChange={(v) => edit({ baseUrl: v })} />
      <NumberField
        label={`批量上报间隔（毫秒，${config.reportInterval}）`}
        value={config.reportInterval}
        min={5000}
        max={300000}
        step={5000}
        onChange={(v) => edit({ reportInterval: v })}
      />
    </>
  );
}
