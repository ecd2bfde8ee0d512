import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config';

// Logic tests: plain Node, no browser. The browser flows have their own config.
export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      include: ['test/unit/**/*.test.{ts,tsx}', 'test/pricing/**/*.test.ts', 'src/**/*.test.ts'],
      environment: 'node',
      reporters: ['default'],
    },
  }),
);
