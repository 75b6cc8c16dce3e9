// Which operations of window.api count as the use of a feature. Only successful operations count, and
// an event carries kinds only: the arguments themselves (hosts, users, paths, commands) never leave.
import type { Api } from '../bridge/api';
import type { UsageEvent } from './usageReporter';

let sink: ((event: UsageEvent) => void) | null = null;

/** Records one use of a feature with the page's reporter, if one is installed. */
export function recordUsage(event: UsageEvent): void {
  sink?.(event);
}

export function setUsageSink(record: ((event: UsageEvent) => void) | null): void {
  sink = record;
}

function after<A extends unknown[], R>(op: (...args: A) => Promise<R>, event: (...args: A) => UsageEvent) {
  return async (...args: A): Promise<R> => {
    const result = await op(...args);
    recordUsage(event(...args));
    return result;
  };
}

/** `api` with usage events for its feature operations; `onReportingSaved` runs after every change of
 * the reporting configuration. */
export function withUsageEvents(api: Api, onReportingSaved: () => void): Api {
  return {
    ...api,
    batchSend: after(api.batchSend, (connIds) => ({ name: 'batch_command_run', connections: connIds.length })),
    connect: after(api.connect, (request) => ({
      name: 'connection_opened',
      authType: request.authType === 'key' ? 'key' : 'password',
      jumpHost: request.jumpHost !== undefined,
    })),
    sftpDownload: after(api.sftpDownload, () => ({ name: 'sftp_transfer', direction: 'download', folder: false })),
    sftpUpload: after(api.sftpUpload, () => ({ name: 'sftp_transfer', direction: 'upload', folder: false })),
    sftpDownloadDir: after(api.sftpDownloadDir, () => ({ name: 'sftp_transfer', direction: 'download', folder: true })),
    sftpUploadDir: after(api.sftpUploadDir, () => ({ name: 'sftp_transfer', direction: 'upload', folder: true })),
    createTunnel: after(api.createTunnel, (_connId, request) => ({
      name: 'forward_opened',
      kind: request.type === 'local' || request.type === 'remote' ? request.type : 'dynamic',
    })),
    saveSettings: after(api.saveSettings, () => ({ name: 'settings_saved', section: 'app' })),
    async saveBackendConfig(config) {
      const stored = await api.saveBackendConfig(config);
      onReportingSaved();
      // The connection test stores only `enabled` and the address; that is no save of the user's.
      if ('reportInterval' in config) recordUsage({ name: 'settings_saved', section: 'reporting' });
      return stored;
    },
  };
}
