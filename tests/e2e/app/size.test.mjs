// The configured window size holds when the size option is absent or unusable.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { canRunApp, launchApp } from '../harness/app.mjs';

const runnable = canRunApp();

describe('window size option', { skip: runnable === true ? false : runnable }, () => {
  for (const [name, args] of [
    ['no size argument', []],
    ['a value without a separator', ['--size', '1024']],
    ['a value whose second part is not a number', ['--size=1024x768x2']],
  ]) {
    it(`keeps 800 x 600 with ${name}`, async () => {
      const app = await launchApp({ args });
      try {
        const rect = await app.driver.windowRect();
        assert.deepEqual([rect.width, rect.height], [800, 600]);
      } finally {
        await app.close();
      }
    });
  }
});
