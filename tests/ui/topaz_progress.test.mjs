// A running Topaz job in the status line, against the real core, a real keyring and a Topaz
// stand-in on 127.0.0.1 that takes the upload and answers every status poll, slowly, with
// "Processing" at 33 %: the job's state stays in the status line and never leaves it empty.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, openPage, settleStart, startBridge, until } from "./harness.mjs";

const build = process.env.LUMARKO_BUILD ?? new URL("../../build", import.meta.url).pathname;
const fakeProgram = process.env.LUMARKO_FAKE_SERVICE ?? join(build, "tests/lumarko-fake-service");
const ff = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);

async function startFake(dir) {
  // Each poll waits 2 s and its answer 3 s more: longer than a status message stays on its own.
  writeFileSync(join(dir, "topaz.json"), JSON.stringify({ routes: [
    { path: "/image/v1/enhance/async", status: 200, body: { process_id: "job-7", eta: 40 } },
    { path: "/image/v1/status/job-7", status: 200, body: { status: "Processing", progress: 33.2, eta: 12 }, delay_ms: 3000 },
  ] }));
  const child = spawn(fakeProgram, [join(dir, "topaz.json"), join(dir, "topaz.jsonl")], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (l) => resolve(Number(l.trim())));
    child.once("exit", (code) => reject(new Error(`fake service ended with ${code}`)));
  });
  return { port, stop: () => child.kill("SIGTERM") };
}

describe("Topaz progress", () => {
  let home, bridge, ui, page, fake;
  const core = async (cmd, args) => {
    const r = await fetch(`${bridge.origin}/invoke`, { method: "POST", headers: { "X-Lumarko-Token": bridge.token, "Content-Type": "application/json" }, body: JSON.stringify({ cmd, args, window: "main" }) });
    return r.json();
  };
  const events = async () => (await bridge.timeline()).filter((e) => e.line?.event === "topaz-job-status").map((e) => e.line.payload);

  before(async () => {
    home = freshHome();
    fake = await startFake(home.dir);
    home.env.LUMARKO_TOPAZ_URL = `http://127.0.0.1:${fake.port}`;
    const bilder = join(home.env.HOME, "Bilder");
    mkdirSync(bilder);
    ff("-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", join(bilder, "berg.jpg"));
    bridge = await startBridge(home, { keyring: true });
    ui = await openPage(bridge);
    page = ui.page;
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(bilder);
    await page.locator(".empty-state button").click();
    const last = async (event) => (await bridge.timeline()).filter((e) => e.line?.event === event).pop()?.line.payload;
    await until(async () => (await last("import-progress"))?.running === false && (await last("thumbnail-progress"))?.running === false,
      { timeout: 120000, what: "import and thumbnails" });
    await page.locator(".status-count", { hasText: "Gesamt: 1" }).waitFor({ timeout: 30000 });
    await expectNoMessage(page);
    assert.equal((await core("save_topaz_api_key", { apiKey: "topaz-test-0123456789" })).ok, true);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    fake?.stop();
    home?.cleanup();
  });

  it("shows the job's state with its percentage and ETA while it runs, with no empty status line", async () => {
    await page.locator(".asset-card").first().click({ button: "right", position: { x: 12, y: 12 } });
    await page.getByRole("menuitem", { name: "Topaz 2× hochskalieren …" }).click();
    const notice = page.getByRole("dialog", { name: "Topaz 2× hochskalieren" });
    await notice.getByRole("button", { name: "Topaz starten" }).click();
    await notice.waitFor({ state: "detached" });
    // From here on, every moment the status line is empty is noted.
    await page.evaluate(() => {
      window.__emptyStatus = [];
      const look = () => {
        const v = document.querySelector(".status-detail")?.value ?? "";
        if (v === "") window.__emptyStatus.push(performance.now());
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      look();
    });
    const progress = "Topaz-Auftrag job-7: Processing (33 %, ETA 12)";
    await until(async () => (await events()).filter((e) => e.state === "Processing").length >= 2, { timeout: 60000, what: "two polls" });
    const seen = await events();
    assert.deepEqual(seen[0], { process_id: "job-7", state: "Pending", message: "Topaz-Auftrag job-7 angenommen; voraussichtliche Fertigstellung: 40" });
    assert.deepEqual(seen.slice(1, 3).map((e) => e.message), [progress, progress]);
    await until(async () => (await page.locator(".status-detail").inputValue()) === progress, { what: "the job's state in the status line" });
    assert.equal(await page.locator(".ai-job-status").innerText(), progress);
    assert.deepEqual(await page.evaluate(() => window.__emptyStatus), [], "the status line was never empty while the job ran");
    await page.screenshot({ path: artifact("topaz-progress-status") });
  });
});
