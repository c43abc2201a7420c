import { afterEach, describe, expect, it, vi } from 'vitest';
import { bridge, browserBridge, nativeBridge, setBridge, type InjectedBridge } from './bridge';
import { openEpubUrl } from './commands';

describe('bridge', () => {
  afterEach(() => {
    delete (window as unknown as Record<string, unknown>).__TARVO__;
    setBridge(null);
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  it('finds the injected object, else falls back to the browser', () => {
    expect(bridge().inApp).toBe(false);
    setBridge(null);
    (window as unknown as Record<string, unknown>).__TARVO__ = { invoke: async () => null };
    expect(bridge().inApp).toBe(true);
  });

  it('sends sha only when given, null included', async () => {
    const calls: unknown[] = [];
    (window as unknown as Record<string, unknown>).__TARVO__ = {
      invoke: async (cmd: string, args: unknown) => {
        calls.push([cmd, args]);
        return 'epub://localhost/';
      },
    };
    await openEpubUrl('https://x/f');
    await openEpubUrl('https://x/f', null);
    await openEpubUrl('https://x/f', 'ab');
    expect(calls).toEqual([
      ['open_epub_url', { url: 'https://x/f' }],
      ['open_epub_url', { url: 'https://x/f', sha: null }],
      ['open_epub_url', { url: 'https://x/f', sha: 'ab' }],
    ]);
  });

  it('reaches framework calls through reserved commands when the object lacks them', async () => {
    const calls: [string, unknown][] = [];
    const inj: InjectedBridge = {
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        return cmd === 'app_version'
          ? '1.0-x'
          : cmd === 'dialog_open'
            ? ['/a.epub']
            : cmd === 'dialog_ask'
              ? true
              : null;
      },
    };
    const b = nativeBridge(inj);
    expect(await b.appVersion()).toBe('1.0-x');
    expect(await b.openFile({ name: '출판물', extensions: ['epub'] })).toBe('/a.epub');
    expect(await b.ask('q', 't')).toBe(true);
    const got: unknown[] = [];
    await b.listen('open-manifest', (p) => got.push(p));
    (window as unknown as { __TARVO_LISTENERS__: Record<string, ((p: unknown) => void)[]> }).__TARVO_LISTENERS__[
      'open-manifest'
    ][0]('u');
    expect(got).toEqual(['u']);
    expect(calls.map((c) => c[0])).toEqual(['app_version', 'dialog_open', 'dialog_ask']);
  });

  it('in a browser: commands fail, questions use confirm, no version', async () => {
    const b = browserBridge();
    await expect(b.invoke('library_list')).rejects.toMatch(/library_list/);
    const confirm = vi.fn(() => true);
    vi.stubGlobal('confirm', confirm);
    window.confirm = confirm;
    expect(await b.ask('지울까요?', '책 삭제')).toBe(true);
    expect(confirm).toHaveBeenCalledWith('지울까요?');
    expect(await b.appVersion()).toBe('');
  });
});
