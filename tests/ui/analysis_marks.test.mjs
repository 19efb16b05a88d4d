// The list rows' marks of the audio analyses and the end of each analysis batch, against the real
// core's loudness and party-silence jobs on a folder of real MP3s and one that is no audio at all.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, openPage, settleStart, startBridge, until, untilWorkEnds } from "./harness.mjs";

const ff = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);

describe("audio analysis marks", () => {
  let home, bridge, ui, page, musik, viele;
  const row = (name) => page.locator(".asset-card", { has: page.locator(".asset-name", { hasText: new RegExp(`^${name.replace(".", "\\.")}$`) }) });
  const marks = async (name) => {
    const badge = row(name).locator(".audio-analysis-badges");
    return { title: await badge.getAttribute("title"), marks: await badge.locator("span").evaluateAll((s) => s.map((e) => e.className)) };
  };
  const statuses = () => page.evaluate(() => window.__statuses ?? []);
  // Each batch runs ffmpeg over every track: on a loaded machine it takes as long as it takes, so
  // the wait lasts while its panel still moves on.
  const panels = () => page.locator(".progress-stack").allInnerTexts().then((t) => t.join("\n"));
  const statusSeen = (re) => untilWorkEnds(async () => (await statuses()).find((s) => re.test(s)), panels, { what: `status ${re}` });
  const folderMenu = async (path, entry) => {
    const twist = page.locator(`.tree-row[data-folder-path="${musik}"] .tree-twist`);
    if (path !== musik && (await twist.textContent()) === "▸") await twist.click();
    await page.locator(`.tree-row[data-folder-path="${path}"]`).click({ button: "right" });
    await page.locator(".grid-context-menu").getByRole("menuitem", { name: entry }).click();
  };

  before(async () => {
    home = freshHome();
    musik = join(home.env.HOME, "Musik");
    viele = join(musik, "Viele");
    mkdirSync(viele, { recursive: true });
    for (const [n, f] of [["a.mp3", 330], ["b.mp3", 440], ["c.mp3", 550]])
      ff("-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-f", "lavfi", "-i", `sine=frequency=${f}:sample_rate=44100`,
        "-filter_complex", "[0]atrim=0:1[a];[1]atrim=0:3[b];[a][b]concat=n=2:v=0:a=1", "-c:a", "libmp3lame", join(musik, n));
    // Named as audio, holding none: both analyses fail on it.
    writeFileSync(join(musik, "kaputt.mp3"), Buffer.alloc(4096, 0x55));
    // Enough tracks that a cancel lands while the batch runs.
    ff("-f", "lavfi", "-i", "sine=frequency=220:sample_rate=44100", "-t", "30", "-c:a", "libmp3lame", join(home.dir, "lang.mp3"));
    // Older than the four above, so that those lead the list.
    const old = Date.now() / 1000 - 86400;
    for (let i = 1; i <= 12; i++) {
      const p = join(viele, `lang${String(i).padStart(2, "0")}.mp3`);
      copyFileSync(join(home.dir, "lang.mp3"), p);
      utimesSync(p, old, old);
    }
    bridge = await startBridge(home);
    ui = await openPage(bridge);
    page = ui.page;
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(musik);
    await page.locator(".empty-state button").click();
    const events = async (event) => (await bridge.timeline()).filter((e) => e.line?.event === event);
    const last = async (event) => (await events(event)).pop()?.line.payload;
    const reports = async () => (await events("import-progress")).length + (await events("thumbnail-progress")).length;
    await untilWorkEnds(async () => (await last("import-progress"))?.running === false && (await last("thumbnail-progress"))?.running === false,
      reports, { what: "import and thumbnails" });
    await page.locator(".status-count", { hasText: "Gesamt: 16" }).waitFor({ timeout: 30000 });
    await expectNoMessage(page);
    // Every status text, also those the 4 s lifetime has taken away again.
    await page.evaluate(() => {
      const d = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value");
      Object.defineProperty(HTMLTextAreaElement.prototype, "value", {
        configurable: true,
        get() {
          return d.get.call(this);
        },
        set(v) {
          if (this.classList.contains("status-detail") && v) (window.__statuses ??= []).push(v);
          d.set.call(this, v);
        },
      });
    });
    await page.locator(`.tree-row[data-folder-path="${musik}"]`).click();
    await page.getByRole("button", { name: "Listenansicht" }).click();
    await row("a.mp3").locator(".audio-analysis-badges").waitFor();
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("marks each analysis once it exists and says how each batch ended", async () => {
    // Before any analysis: both marks empty, no title.
    assert.deepEqual(await marks("a.mp3"), { title: null, marks: ["silence", "loudness"] });

    await folderMenu(musik, "Lautheit analysieren");
    // 15 tracks with the folder below; the one that is no audio fails.
    await statusSeen(/^Lautheitsanalyse fertig: 15 von 16 Titeln analysiert, 1 fehlgeschlagen$/);
    await until(async () => (await marks("a.mp3")).title === "Lautheit analysiert", { what: "the loudness mark" });
    assert.deepEqual((await marks("a.mp3")).marks, ["silence", "loudness analyzed"]);
    assert.deepEqual(await marks("kaputt.mp3"), { title: null, marks: ["silence", "loudness"] });
    await page.screenshot({ path: artifact("analysis-marks-loudness") });

    await folderMenu(viele, "Audioblenden analysieren");
    const panel = page.locator(".progress-panel", { hasText: "Audioblenden" });
    await panel.getByRole("button", { name: "Abbrechen" }).click();
    const cancelled = await statusSeen(/^Audioblenden-Analyse abgebrochen: /);
    const [, done] = cancelled.match(/^Audioblenden-Analyse abgebrochen: (\d+) von 12 Titeln analysiert – bisherige Werte bleiben gespeichert$/) ?? [];
    assert.ok(done !== undefined && Number(done) < 12, cancelled);

    await folderMenu(musik, "Audioblenden analysieren");
    await statusSeen(/^Audioblenden-Analyse fertig: 15 von 16 Titeln analysiert, 1 fehlgeschlagen$/);
    await until(async () => (await marks("a.mp3")).title === "Audioblenden analysiert · Lautheit analysiert", { what: "both marks" });
    assert.deepEqual((await marks("a.mp3")).marks, ["silence analyzed", "loudness analyzed"]);
    assert.deepEqual((await marks("b.mp3")).marks, ["silence analyzed", "loudness analyzed"]);
    assert.deepEqual(await marks("kaputt.mp3"), { title: null, marks: ["silence", "loudness"] });
    // The grid mode shows no analysis marks on audio cards.
    await page.screenshot({ path: artifact("analysis-marks-both") });
    await page.getByRole("button", { name: "Rasteransicht" }).click();
    await row("a.mp3").waitFor();
    assert.equal(await row("a.mp3").locator(".audio-analysis-badges").count(), 0);
  });
});
