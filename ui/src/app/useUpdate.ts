import { useCallback, useEffect, useState } from 'react';
import type { Api, UpdateState } from '../bridge/api';

export const UP_TO_DATE_CLOSE_MS = 2500;
const IDLE: UpdateState = { status: 'idle', info: null, progress: 0 };

/**
 * The update state group: the service's last state and whether the update dialog is open. A state
 * "available" opens the dialog; "up-to-date" closes it 2500 ms later and the state returns to idle. The buttons' calls are not
 * awaited: the service reports how they went through its states and error messages.
 */
export function useUpdate(api: Api) {
  const [updateState, setUpdateState] = useState<UpdateState>(IDLE);
  const [updateDialogOpen, setUpdateDialogOpen] = useState(false);

  useEffect(() => {
    let alive = true;
    let closeTimer: ReturnType<typeof setTimeout> | undefined;
    const onUpdate = (state: UpdateState) => {
      if (!alive) return;
      setUpdateState(state);
      if (state.status === 'available') setUpdateDialogOpen(true);
      if (state.status === 'up-to-date') {
        clearTimeout(closeTimer);
        closeTimer = setTimeout(() => {
          setUpdateDialogOpen(false);
          // The answer has been shown: reopened, the dialog offers a new check instead of an
          // "up-to-date" it could not be closed from.
          setUpdateState((s) => (s.status === 'up-to-date' ? IDLE : s));
        }, UP_TO_DATE_CLOSE_MS);
      }
    };
    const stop = api.onUpdateStatus(onUpdate);
    api.getUpdateStatus().then(onUpdate, () => undefined);
    return () => {
      alive = false;
      stop();
      clearTimeout(closeTimer);
    };
  }, [api]);

  const ignore = () => undefined;
  return {
    updateState,
    updateDialogOpen,
    setUpdateDialogOpen,
    openUpdateDialog: useCallback(() => setUpdateDialogOpen(true), []),
    handleCheckUpdate: useCallback(() => void api.checkForUpdates().catch(ignore), [api]),
    handleDownloadUpdate: useCallback(() => void api.downloadUpdate().catch(ignore), [api]),
    handleInstallUpdate: useCallback(() => void api.installUpdate().catch(ignore), [api]),
    handleCancelDownload: useCallback(() => void api.cancelUpdateDownload().catch(ignore), [api]),
  };
}
