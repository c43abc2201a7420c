import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  anyFeature,
  firstHook,
  notify,
  notifyInTurn,
  registerFeature,
  startFeatures,
  tearDownFeatures,
  type Feature,
} from './features';

let registered: (() => void)[] = [];
const register = (...features: Feature[]) => {
  for (const f of features) registered.push(registerFeature(f));
};
afterEach(() => {
  for (const undo of registered) undo();
  registered = [];
  vi.restoreAllMocks();
});

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('feature registry', () => {
  it('calls a hook in registration order and skips features without it', () => {
    const log: string[] = [];
    register(
      { onReaderMove: () => void log.push('a') },
      { onStartup: () => void log.push('b-start') },
      { onReaderMove: () => void log.push('c') },
    );
    notify('onReaderMove');
    expect(log).toEqual(['a', 'c']);
  });

  it('passes the arguments and keeps each feature as `this`', () => {
    const seen: unknown[] = [];
    const feature = {
      tag: 'paint',
      onFrameLoaded(this: { tag: string }, win: Window, belongs: boolean) {
        seen.push([this.tag, win, belongs]);
      },
    };
    register(feature);
    notify('onFrameLoaded', window, true);
    expect(seen).toEqual([['paint', window, true]]);
  });

  it('in turn: a feature starts only once the one before has finished', async () => {
    const log: string[] = [];
    register(
      {
        afterLoad: async () => {
          log.push('tables:start');
          await tick();
          log.push('tables:end');
        },
      },
      {},
      { afterLoad: () => void log.push('highlights') },
    );
    await notifyInTurn('afterLoad');
    expect(log).toEqual(['tables:start', 'tables:end', 'highlights']);
  });

  it.each([
    ['nobody asks', [], false],
    ['one says no', [false], false],
    ['a later one says yes', [false, true], true],
  ] as [string, boolean[], boolean][])('menuShown when %s', (_name, answers, expected) => {
    register(...answers.map((a) => ({ menuShown: () => a })));
    expect(anyFeature('menuShown')).toBe(expected);
  });

  it('firstHook: the first feature offering it, none when nobody does', async () => {
    expect(firstHook('enterScroll')).toBeUndefined();
    const log: string[] = [];
    register(
      { onReaderMove() {} },
      { enterScroll: async () => void log.push('first') },
      { enterScroll: async () => void log.push('second') },
    );
    await firstHook('enterScroll')!();
    expect(log).toEqual(['first']);
  });

  it('a feature taken out again is no longer called', () => {
    const hook = vi.fn();
    const undo = registerFeature({ onReaderMove: hook });
    undo();
    undo(); // twice does no harm to the others
    register({ onReaderMove() {} });
    notify('onReaderMove');
    expect(hook).not.toHaveBeenCalled();
  });

  it('start-up runs every feature in order, past one that fails', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const log: string[] = [];
    register(
      { onStartup: () => void log.push('pages') },
      {
        onStartup: () => {
          throw new Error('no markup');
        },
      },
      { onStartup: () => void log.push('read-aloud') },
    );
    startFeatures();
    expect(log).toEqual(['pages', 'read-aloud']);
    expect(error).toHaveBeenCalledTimes(1);
  });

  it('tear-down runs the latest feature first, waits for each, and goes on past one that fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const log: string[] = [];
    register(
      { onTeardown: () => void log.push('scroll') },
      {
        onTeardown: async () => {
          await tick();
          throw new Error('gone');
        },
      },
      {
        onTeardown: async () => {
          await tick();
          log.push('read-aloud');
        },
      },
    );
    await tearDownFeatures();
    expect(log).toEqual(['read-aloud', 'scroll']);
    expect(warn).toHaveBeenCalledTimes(1);
  });
});
