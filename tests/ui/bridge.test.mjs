// The UI test bridge itself: open event streams do not take the workers that serve commands, and
// a page of another origin can neither frame the bridge's page nor probe its pictures.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, freshHome, openPage, startBridge, until } from "./harness.mjs";

describe("the bridge's connections", () => {
  let home, bridge;
  const streams = [];
  before(async () => {
    home = freshHome();
    bridge = await startBridge(home);
  });
  after(() => {
    for (const s of streams) s.abort();
    bridge?.stop();
    home?.cleanup();
  });

  const invoke = async (cmd, args = {}) => {
    const r = await fetch(`${bridge.origin}/invoke`, {
      method: "POST",
      headers: { "X-Lumarko-Token": bridge.token, "Content-Type": "application/json" },
      body: JSON.stringify({ cmd, args, window: "main" }),
      signal: AbortSignal.timeout(10000),
    });
    return r.json();
  };

  it("answers commands while more event streams are open than it has workers", { timeout: 30000 }, async () => {
    const readers = [];
    for (let i = 0; i < 40; i++) {
      const abort = new AbortController();
      streams.push(abort);
      const r = await fetch(`${bridge.origin}/events?window=main`, {
        headers: { "X-Lumarko-Token": bridge.token },
        signal: abort.signal,
      });
      assert.equal(r.status, 200);
      readers.push(r.body.getReader());
    }
    const started = Date.now();
    const answer = await invoke("media_server_base");
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.ok(Date.now() - started < 5000);

    // An event still reaches the last stream opened.
    assert.equal((await invoke("plugin:event|emit", { event: "probe", payload: 7 })).ok, true);
    const decoder = new TextDecoder();
    let seen = "";
    while (!seen.includes('"event":"probe"')) {
      const { value, done } = await readers.at(-1).read();
      assert.ok(!done, "the stream ended");
      seen += decoder.decode(value);
    }
  });
});

describe("a page of another origin", () => {
  let home, bridge, ui, foreign, picture;
  before(async () => {
    home = freshHome();
    mkdirSync(join(home.env.HOME, "Bilder"));
    picture = join(home.env.HOME, "Bilder", "urlaub.png");
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", picture]);
    bridge = await startBridge(home);
    ui = await openPage(bridge);
    // Another port of 127.0.0.1: the same site to the browser, so the token cookie goes along.
    foreign = createServer((req, res) => {
      res.setHeader("Content-Type", "text/html");
      res.end(`<!doctype html><title>Fremd</title><h1>Fremde Seite</h1>
        <iframe id="frame" src="${bridge.origin}/index.html" width="700" height="450"></iframe>
        <img id="probe" src="${bridge.origin}/asset/${encodeURIComponent(picture)}">`);
    });
    await new Promise((done) => foreign.listen(0, "127.0.0.1", done));
  });
  after(async () => {
    await ui?.close();
    foreign?.close();
    bridge?.stop();
    home?.cleanup();
  });

  const loaded = (page, selector) =>
    page.evaluate((sel) => {
      const img = document.querySelector(sel);
      return new Promise((done) => {
        if (img.complete) return done(img.naturalWidth);
        img.onload = () => done(img.naturalWidth);
        img.onerror = () => done(0);
      });
    }, selector);

  it("shows nothing of the bridge in its frame and learns nothing from picture loads", { timeout: 60000 }, async () => {
    // The bridge's own page loads the picture.
    const own = await ui.page.evaluate((src) => new Promise((done) => {
      const img = new Image();
      img.onload = () => done(img.naturalWidth);
      img.onerror = () => done(0);
      img.src = src;
    }), `/asset/${encodeURIComponent(picture)}`);
    assert.equal(own, 64);

    const page = await ui.context.newPage();
    const answers = [];
    page.on("response", (r) => r.url().startsWith(bridge.origin) && answers.push([r.url(), r.status(), r.headers()]));
    await page.goto(`http://127.0.0.1:${foreign.address().port}/`);
    await page.locator("h1").waitFor();
    assert.equal(await loaded(page, "#probe"), 0);
    await until(() => answers.some(([url]) => url.includes("/index.html")), { what: "the framed load" });
    const [, status, headers] = answers.find(([url]) => url.includes("/index.html"));
    assert.equal(status, 200);
    assert.equal(headers["x-frame-options"], "DENY");
    assert.match(headers["content-security-policy"], /frame-ancestors 'none'/);
    // The frame holds no document of the bridge: no page root, no script of its own ran.
    await page.waitForTimeout(500);
    for (const frame of page.frames().filter((f) => f !== page.mainFrame())) {
      assert.ok(!frame.url().startsWith(bridge.origin), `the frame shows ${frame.url()}`);
    }
    await page.screenshot({ path: artifact("bridge_framed_by_foreign_page") });
    await page.close();
  });
});
