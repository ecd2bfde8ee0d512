// The browser flows' time limits are a quiet machine's, times the factor the run sets in
// TARVENEL_TEST_SLOWDOWN (scripts/test sets it from the machine's load; unset, 1): a flow on a
// busy machine gets the room it needs without a limit raised by hand in one place.

function factor(text: string | undefined): number {
    const value = Number(text);
    return Number.isFinite(value) && value >= 1 ? value : 1;
}

export const SLOWDOWN = factor(process.env.TARVENEL_TEST_SLOWDOWN);

export function scaled(ms: number): number {
    return Math.round(ms * SLOWDOWN);
}

// A case, a file's set-up, a poll, and one action of the page's driver (a click, a wait for an
// element) on a quiet machine.
export const CASE_MS = 60_000;
export const SETUP_MS = 120_000;
export const POLL_MS = 10_000;
export const ACTION_MS = 30_000;
