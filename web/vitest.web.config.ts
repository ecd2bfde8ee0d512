import { defineConfig } from 'vitest/config';

// Browser flows: each file starts one store server and one Chromium and shares them across its
// cases. CTest runs each file as a test of its own (web/CMakeLists.txt), as many at once as its
// -j allows; run here over several files, they go one at a time to keep a small machine from
// running several browsers.
export default defineConfig({
  test: {
    include: ['test/web/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 120_000,
    // Beside other tests and browsers a page can take more than vitest's 1 s to get where a poll
    // waits for it; a poll that names its own time-out keeps it.
    expect: { poll: { timeout: 10_000 } },
    reporters: ['default'],
  },
});
