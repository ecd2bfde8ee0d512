import { defineConfig } from 'vitest/config';
import { CASE_MS, POLL_MS, SETUP_MS, scaled } from './test/web/support/limits';

// Browser flows: each file starts one store server and one Chromium and shares them across its
// cases. CTest runs each file as a test of its own (web/CMakeLists.txt), as many at once as its
// -j allows; run here over several files, they go one at a time to keep a small machine from
// running several browsers. Every limit is a quiet machine's times the run's slowdown factor.
export default defineConfig({
  test: {
    include: ['test/web/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: scaled(CASE_MS),
    hookTimeout: scaled(SETUP_MS),
    // Beside other tests and browsers a page can take more than vitest's 1 s to get where a poll
    // waits for it.
    expect: { poll: { timeout: scaled(POLL_MS) } },
    reporters: ['default'],
  },
});
