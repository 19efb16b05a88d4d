// The UI test bridge itself: open event streams do not take the workers that serve commands.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { freshHome, startBridge } from "./harness.mjs";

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
