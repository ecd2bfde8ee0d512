import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config';
import { scaled } from './test/web/support/limits';

// Logic tests: plain Node, no browser. The browser flows have their own config.
export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      include: ['test/unit/**/*.test.{ts,tsx}', 'test/pricing/**/*.test.ts', 'src/**/*.test.ts'],
      environment: 'node',
      // A poll beside a build and the browser flows takes longer than on a quiet machine.
      expect: { poll: { timeout: scaled(2_000) } },
      reporters: ['default'],
      // vitest's own 5 s, stretched by the run's slowdown factor like the browser flows' limits:
      // a case beside a full build can take several times its quiet-machine time.
      testTimeout: scaled(5_000),
      hookTimeout: scaled(10_000),
    },
  }),
);
