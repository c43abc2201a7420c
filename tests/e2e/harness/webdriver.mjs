// A small W3C WebDriver client over loopback HTTP (Node's fetch). Enough for the end-to-end
// tests: sessions, navigation, scripts, elements, window rectangle and screenshots.

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path}: ${status} ${value?.error ?? ''} ${value?.message ?? JSON.stringify(value)}`);
    this.status = status;
    this.value = value;
  }
}

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriver {
  constructor(baseUrl) {
    this.baseUrl = baseUrl.replace(/\/$/, '');
    this.sessionId = null;
  }

  async request(method, path, body) {
    const res = await fetch(this.baseUrl + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    let json;
    try {
      json = text ? JSON.parse(text) : {};
    } catch {
      throw new WebDriverError(method, path, res.status, { message: text });
    }
    if (!res.ok) throw new WebDriverError(method, path, res.status, json.value);
    return json.value;
  }

  s(path) {
    if (!this.sessionId) throw new Error('no WebDriver session');
    return `/session/${this.sessionId}${path}`;
  }

  async status() {
    return this.request('GET', '/status');
  }

  async newSession(capabilities) {
    const value = await this.request('POST', '/session', { capabilities });
    this.sessionId = value.sessionId;
    return value;
  }

  async deleteSession() {
    if (!this.sessionId) return;
    const id = this.sessionId;
    this.sessionId = null;
    await this.request('DELETE', `/session/${id}`).catch(() => {});
  }

  setTimeouts(t) {
    return this.request('POST', this.s('/timeouts'), t);
  }
  navigate(url) {
    return this.request('POST', this.s('/url'), { url });
  }
  currentUrl() {
    return this.request('GET', this.s('/url'));
  }
  title() {
    return this.request('GET', this.s('/title'));
  }
  windowHandles() {
    return this.request('GET', this.s('/window/handles'));
  }
  windowRect() {
    return this.request('GET', this.s('/window/rect'));
  }
  // Resizes (and may move) the window: { width, height } and/or { x, y }.
  setWindowRect(rect) {
    return this.request('POST', this.s('/window/rect'), rect);
  }
  // Runs `script` as a function body; `arguments` holds args.
  execute(script, args = []) {
    return this.request('POST', this.s('/execute/sync'), { script, args });
  }
  // The last element of `arguments` is the callback that ends the script.
  executeAsync(script, args = []) {
    return this.request('POST', this.s('/execute/async'), { script, args });
  }
  screenshot() {
    return this.request('GET', this.s('/screenshot'));
  }
  // W3C input actions (pointer moves, presses, releases), e.g. a drag across the page; the
  // pressed buttons and keys are released again by releaseActions.
  performActions(actions) {
    return this.request('POST', this.s('/actions'), { actions });
  }
  releaseActions() {
    return this.request('DELETE', this.s('/actions'));
  }

  async findElement(css) {
    const v = await this.request('POST', this.s('/element'), { using: 'css selector', value: css });
    return v[ELEMENT];
  }
  async findElements(css) {
    const v = await this.request('POST', this.s('/elements'), { using: 'css selector', value: css });
    return v.map((e) => e[ELEMENT]);
  }
  click(id) {
    return this.request('POST', this.s(`/element/${id}/click`), {});
  }
  sendKeys(id, text) {
    return this.request('POST', this.s(`/element/${id}/value`), { text });
  }
  clear(id) {
    return this.request('POST', this.s(`/element/${id}/clear`), {});
  }
  elementText(id) {
    return this.request('GET', this.s(`/element/${id}/text`));
  }
  elementAttribute(id, name) {
    return this.request('GET', this.s(`/element/${id}/attribute/${encodeURIComponent(name)}`));
  }
}
