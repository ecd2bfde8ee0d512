// The store's backups and their copies in Google Drive, as the store server's routes answer
// them. A backup is always the whole shop's database; the store code in the paths only names
// the store whose routes are used (and the code written into a new file's name).

import { path, type StoreApi } from './api';

export type BackupKind = 'manual' | 'nightly' | 'pre-restore' | 'uploaded';

export interface BackupFile {
    name: string;
    kind: BackupKind;
    size_bytes: number | bigint;
    taken_at: string;
}

export interface BackupPolicy {
    enabled: boolean;
    hour: number;
    keep: number;
}

export interface BackupOverview {
    directory: string;
    tool: string | null;
    tool_error: string | null;
    policy: BackupPolicy;
    last_taken_at: string | null;
    stale: boolean;
    files: BackupFile[];
}

export interface RestoreOutcome {
    restored: string;
    safety: string;
    migrations: string[];
}

export interface DriveStatus {
    configured: boolean;
    connected: boolean;
    enabled: boolean;
    account_email: string | null;
    keep: number;
    last_upload_at: string | null;
    last_file: string | null;
    last_error: string | null;
}

export interface DriveFile {
    id: string;
    name: string;
    size_bytes: number | bigint;
    created_at: string;
}

// A dump or a restore runs as long as the database takes; the usual limit would cut it off
// while the store is still working.
export const DUMP_TIMEOUT_MS = 30 * 60_000;
// Sending a backup to Google may take the store its own five minutes, and a little more.
export const DRIVE_TIMEOUT_MS = 6 * 60_000;

export const backups = {
    overview: (api: StoreApi, store: string) => api.get<BackupOverview>(path`/v1/stores/${store}/backups`),
    take: (api: StoreApi, store: string) =>
        api.post<BackupFile>(path`/v1/stores/${store}/backups`, undefined, { timeoutMs: DUMP_TIMEOUT_MS }),
    remove: (api: StoreApi, store: string, name: string) => api.delete<null>(path`/v1/stores/${store}/backups/${name}`),
    savePolicy: (api: StoreApi, store: string, policy: BackupPolicy) =>
        api.put<BackupPolicy>(path`/v1/stores/${store}/backups/policy`, policy),
    download: (api: StoreApi, store: string, name: string) =>
        api.blob('GET', path`/v1/stores/${store}/backups/${name}`, { timeoutMs: DUMP_TIMEOUT_MS }),
    upload: (api: StoreApi, store: string, file: File, onProgress: (sent: number, total: number) => void, signal?: AbortSignal) =>
        api.upload<BackupFile>('PUT', path`/v1/stores/${store}/backups/${file.name}/upload`, file, {
            timeoutMs: DUMP_TIMEOUT_MS,
            onProgress,
            ...(signal ? { signal } : {}),
        }),
    restore: (api: StoreApi, store: string, name: string, confirm: string) =>
        api.post<RestoreOutcome>(path`/v1/stores/${store}/backups/${name}/restore`, { confirm }, { timeoutMs: DUMP_TIMEOUT_MS }),
};

export const drive = {
    status: (api: StoreApi, store: string) => api.get<DriveStatus>(path`/v1/stores/${store}/backups/drive`),
    savePolicy: (api: StoreApi, store: string, policy: { enabled: boolean; keep: number }) =>
        api.put<DriveStatus>(path`/v1/stores/${store}/backups/drive`, policy),
    connect: (api: StoreApi, store: string) => api.post<{ auth_url: string }>(path`/v1/stores/${store}/backups/drive/connect`),
    disconnect: (api: StoreApi, store: string) => api.delete<DriveStatus>(path`/v1/stores/${store}/backups/drive`),
    copy: (api: StoreApi, store: string, name: string) =>
        api.post<DriveStatus>(path`/v1/stores/${store}/backups/${name}/to-drive`, undefined, { timeoutMs: DRIVE_TIMEOUT_MS }),
    files: (api: StoreApi, store: string) =>
        api.get<DriveFile[]>(path`/v1/stores/${store}/backups/drive/files`, { timeoutMs: DRIVE_TIMEOUT_MS }),
};
