import type { AppSettings, BackendConfig } from '../bridge/types';

/** What the reporting section shows for a member the store lacks. */
export const REPORTING_DEFAULTS: Required<BackendConfig> = {
  enabled: true,
  baseUrl: '',
  errorReportingEnabled: true,
  reportInterval: 30000,
};

/** The dialog's copy of the reporting configuration: the stored members over the defaults. */
export function reportingCopy(stored: BackendConfig): Required<BackendConfig> {
  const copy = { ...REPORTING_DEFAULTS };
  if (typeof stored.enabled === 'boolean') copy.enabled = stored.enabled;
  if (typeof stored.baseUrl === 'string') copy.baseUrl = stored.baseUrl;
  if (typeof stored.errorReportingEnabled === 'boolean') copy.errorReportingEnabled = stored.errorReportingEnabled;
  if (typeof stored.reportInterval === 'number') copy.reportInterval = stored.reportInterval;
  return copy;
}

/** A number field's typed text as a number: empty text gives 0; values outside the field's limits
 * are taken unchanged. */
export function numberFromText(text: string): number {
  if (text.trim() === '') return 0;
  const n = Number(text);
  return Number.isFinite(n) ? n : 0;
}

/** Exactly the fields "保存设置" stores. */
export function settingsToSave(s: AppSettings): AppSettings {
  return {
    theme: s.theme,
    fontSize: s.fontSize,
    fontFamily: s.fontFamily,
    scrollback: s.scrollback,
    keepaliveInterval: s.keepaliveInterval,
    autoCheckUpdates: s.autoCheckUpdates,
    compression: s.compression,
    cursorStyle: s.cursorStyle,
    cursorBlink: s.cursorBlink,
  };
}

/** Exactly the fields "保存后台设置" stores. */
export function reportingToSave(c: Required<BackendConfig>): Required<BackendConfig> {
  return { enabled: c.enabled, baseUrl: c.baseUrl, errorReportingEnabled: c.errorReportingEnabled, reportInterval: c.reportInterval };
}

export const THEME_CHOICES: Array<[AppSettings['theme'], string]> = [
  ['light', '浅色'],
  ['dark', '深色'],
  ['system', '跟随系统'],
];

export const CURSOR_STYLE_CHOICES: Array<[string, string]> = [
  ['block', '方块'],
  ['underline', '下划线'],
  ['bar', '竖线'],
];

export const SAVED_BANNER_MS = 2000;
