// Placeholder start-up until the page shell lands: shows that the page runs and that the native
// bridge answers. Runs in a plain browser too (no bridge there).
interface Bridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): Promise<() => Promise<void>>;
  appVersion(): Promise<string>;
}

const statusLine = document.getElementById("status")!;
const bridge = (window as unknown as { __TARVO__?: Bridge }).__TARVO__;

async function start(): Promise<void> {
  if (!bridge) {
    statusLine.textContent = "완료";
    return;
  }
  statusLine.textContent = "로딩중";
  await bridge.listen("open-manifest", (url) => {
    statusLine.textContent = String(url);
  });
  const version = await bridge.appVersion();
  const link = await bridge.invoke("initial_deep_link");
  document.documentElement.dataset.version = version;
  statusLine.textContent = link ? String(link) : "완료";
}

start().catch((e) => {
  statusLine.textContent = String(e);
});
export {};
