// How the start screen waits for a store server that does not answer: it asks again by itself,
// soon at first, then less often once the store has been away for a while (a machine still
// starting, or switched off), and says how long it has waited.

export const RETRY_SOON_MS = 2000;
export const RETRY_LATER_MS = 5000;
export const RETRY_SOON_FOR_MS = 30_000;

// The pause before the next try, after `waitedMs` without an answer.
export function retryDelay(waitedMs: number): number {
    return waitedMs < RETRY_SOON_FOR_MS ? RETRY_SOON_MS : RETRY_LATER_MS;
}

// "45 s", "2 min 05 s".
export function waitedText(ms: number): string {
    const seconds = Math.max(0, Math.floor(ms / 1000));
    if (seconds < 60) return `${seconds} s`;
    return `${Math.floor(seconds / 60)} min ${String(seconds % 60).padStart(2, '0')} s`;
}
