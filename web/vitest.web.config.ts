import { defineConfig } from 'vitest/config';

// Browser flows: each file starts one store server and one Chromium and shares them across its
// cases, so files run one at a time to keep a small machine from running several browsers.
export default defineConfig({
  test: {
    include: ['test/web/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60_000,
    // A page waits on a real store server: on a small, busy machine its answer can take seconds.
    expect: { poll: { timeout: 10_000 } },
    hookTimeout: 120_000,
    reporters: ['default'],
  },
});
