import { afterEach, describe, expect, it, vi } from 'vitest';
import { reportUncaughtErrors, UsageReporter } from './usageReporter';
import { setUsageSink, withUsageEvents } from './usageEvents';
import { fakeBackend } from '../test/fakeBackend';

const ON = { events: true, errors: true, interval: 5000 };
const settle = () => vi.advanceTimersByTimeAsync(0);

function reporterWith(state: unknown) {
  const b = fakeBackend({ get_reporting_state: state });
  const reporter = new UsageReporter(b.api);
  return { b, reporter };
}

afterEach(() => {
  vi.useRealTimers();
  setUsageSink(null);
});

describe('usage reporting', () => {
  it('sends the events of one interval as one report, then nothing while the queue is empty', async () => {
    vi.useFakeTimers();
    const { b, reporter } = reporterWith(ON);
    reporter.record({ name: 'app_started' });
    await reporter.start();
    reporter.record({ name: 'connection_opened', authType: 'key', jumpHost: false });
    reporter.record({ name: 'forward_opened', kind: 'dynamic' });
    await vi.advanceTimersByTimeAsync(4999);
    expect(b.called('report_event')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    const sent = b.called('report_event');
    expect(sent).toHaveLength(1);
    expect(sent[0].event).toBe('usage');
    const events = (sent[0].properties as { events: Array<Record<string, unknown>> }).events;
    expect(events.map((e) => e.name)).toEqual(['app_started', 'connection_opened', 'forward_opened']);
    expect(events[1]).toMatchObject({ authType: 'key', jumpHost: false });
    await vi.advanceTimersByTimeAsync(15000);
    expect(b.called('report_event')).toHaveLength(1);
    reporter.stop();
  });

  it('queues nothing while reporting is off or no secret is set, and follows a change at the next interval', async () => {
    vi.useFakeTimers();
    const { b, reporter } = reporterWith({ events: false, errors: false, interval: 5000 });
    reporter.record({ name: 'app_started' });
    await reporter.start();
    expect(reporter.queued()).toHaveLength(0);
    reporter.record({ name: 'quick_command_run' });
    expect(reporter.queued()).toHaveLength(0);

    b.set('get_reporting_state', { events: true, errors: false, interval: 8000 });
    await vi.advanceTimersByTimeAsync(5000);
    reporter.record({ name: 'quick_command_run' });
    await vi.advanceTimersByTimeAsync(7999);
    expect(b.called('report_event')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(b.called('report_event')).toHaveLength(1);

    // Turned off while events wait: they are dropped, not sent later.
    reporter.record({ name: 'quick_command_run' });
    b.set('get_reporting_state', { events: false, errors: false, interval: 8000 });
    await vi.advanceTimersByTimeAsync(8000);
    b.set('get_reporting_state', { events: true, errors: false, interval: 8000 });
    await vi.advanceTimersByTimeAsync(16000);
    expect(b.called('report_event')).toHaveLength(1);
    reporter.stop();
  });

  it('reports uncaught errors and rejections only while error reporting is on, at most 10 a minute', async () => {
    vi.useFakeTimers();
    const { b, reporter } = reporterWith({ events: false, errors: true, interval: 5000 });
    const stop = reportUncaughtErrors(window, reporter);
    const boom = new Error('boom');
    window.dispatchEvent(new ErrorEvent('error', { message: 'Uncaught Error: boom', error: boom }));
    const rejection = new Event('unhandledrejection') as Event & { reason: unknown };
    rejection.reason = 'plain text';
    window.dispatchEvent(rejection);
    await settle();
    expect(b.called('report_error')).toEqual([
      { message: 'boom', stack: boom.stack },
      { message: 'plain text', stack: null },
    ]);
    for (let i = 0; i < 20; i++) window.dispatchEvent(new ErrorEvent('error', { message: `loop ${i}` }));
    await settle();
    expect(b.called('report_error')).toHaveLength(10);
    await vi.advanceTimersByTimeAsync(60000);
    window.dispatchEvent(new ErrorEvent('error', { message: 'later' }));
    await settle();
    expect(b.called('report_error')).toHaveLength(11);

    b.set('get_reporting_state', { events: false, errors: false, interval: 5000 });
    await reporter.refresh();
    window.dispatchEvent(new ErrorEvent('error', { message: 'off' }));
    await settle();
    expect(b.called('report_error')).toHaveLength(11);
    stop();
    reporter.stop();
  });

  it('counts successful feature operations with kinds only, never their arguments', async () => {
    const b = fakeBackend({ connect: 'c1', create_tunnel: null, save_backend_config: {} });
    const recorded: unknown[] = [];
    setUsageSink((e) => recorded.push(e));
    const refreshed = vi.fn();
    const api = withUsageEvents(b.api, refreshed);
    await api.connect({ host: 'secret-host.example', port: 22, username: 'alice', authType: 'password', password: 'pw' }, 'n');
    await api.createTunnel('c1', { type: 'local', listenHost: '127.0.0.1', listenPort: 1, targetHost: 'db.internal', targetPort: 5432 });
    await api.sftpDownload('c1', '/home/alice/x', '/tmp/x');
    await api.saveBackendConfig({ enabled: true, baseUrl: 'https://r.example' });
    await api.saveBackendConfig({ enabled: true, baseUrl: '', errorReportingEnabled: true, reportInterval: 30000 });
    b.set('connect', new Error('认证失败'));
    await expect(api.connect({ host: 'h', port: 22, username: 'u', authType: 'key', privateKeyPath: '/k' }, 'm')).rejects.toBe('认证失败');
    expect(recorded).toEqual([
      { name: 'connection_opened', authType: 'password', jumpHost: false },
      { name: 'forward_opened', kind: 'local' },
      { name: 'sftp_transfer', direction: 'download', folder: false },
      { name: 'settings_saved', section: 'reporting' },
    ]);
    expect(refreshed).toHaveBeenCalledTimes(2);

    // Batch commands and folder transfers count with kinds and counts only.
    recorded.length = 0;
    b.set('batch_send', [{ connId: 'c1', success: true }, { connId: 'c2', success: true }, { connId: 'c3', success: true }]);
    const tracked = withUsageEvents(b.api, refreshed);
    await tracked.batchSend(['c1', 'c2', 'c3'], 'rm -rf /tmp/secret-dir');
    await tracked.sftpUploadDir('c1', '/home/alice/site', '/var/www/site');
    expect(recorded).toEqual([
      { name: 'batch_command_run', connections: 3 },
      { name: 'sftp_transfer', direction: 'upload', folder: true },
    ]);
    expect(JSON.stringify(recorded)).not.toMatch(/secret-dir|alice|www/);
    expect(JSON.stringify(recorded)).not.toMatch(/secret-host|alice|db\.internal|pw|\/tmp/);
  });
});
