// The browser flows' time limits are a quiet machine's, times a slowdown factor: the larger of
// the run's (TARVENEL_TEST_SLOWDOWN, which scripts/test sets from the machine's load when the run
// starts) and the load per processor when this file starts, at least 1 and at most 8. A file that
// starts late in a run, once other browsers and builds have loaded the machine, gets the room the
// machine has then, without a limit raised by hand in one place.

import { availableParallelism, loadavg } from 'node:os';

const MOST = 8;

function runFactor(text: string | undefined): number {
    const value = Number(text);
    return Number.isFinite(value) && value >= 1 ? value : 1;
}

function loadFactor(): number {
    return Math.ceil(loadavg()[0]! / availableParallelism());
}

export const SLOWDOWN = Math.min(MOST, Math.max(1, runFactor(process.env.TARVENEL_TEST_SLOWDOWN), loadFactor()));

export function scaled(ms: number): number {
    return Math.round(ms * SLOWDOWN);
}

// A case, a file's set-up, a poll, and one action of the page's driver (a click, a wait for an
// element) on a quiet machine.
export const CASE_MS = 60_000;
export const SETUP_MS = 120_000;
export const POLL_MS = 10_000;
export const ACTION_MS = 30_000;
// A helper program (a fake gateway, Google's stand-in) starting on a quiet machine.
export const START_MS = 10_000;
