// A thumbnail pass stopped with "Stoppen" part way through 500 new pictures: refreshing the folder
// ("Aktiven Ordner aktualisieren") makes every thumbnail the stop left, and the grid shows them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, openPage, settleStart, startBridge, until } from "./harness.mjs";

const total = 500;

describe("a stopped thumbnail pass", () => {
  let home, bridge, ui, folder, catalog;
  before(async () => {
    home = freshHome();
    folder = join(home.env.HOME, "Neu");
    mkdirSync(folder);
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=480x360:rate=25", "-frames:v", String(total),
      "-q:v", "4", join(folder, "bild-%04d.jpg")]);
    catalog = join(home.env.XDG_DATA_HOME, "de.tovi.lumarko/catalog.sqlite3");
    bridge = await startBridge(home);
    ui = await openPage(bridge);
    await settleStart(ui, bridge);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  // The core may be writing: the reader waits for its lock.
  const sql = (q) => execFileSync("sqlite3", ["-cmd", ".timeout 5000", catalog, q]).toString().trim();
  const thumbnailed = () =>
    sql("SELECT path || '|' || thumb_path FROM assets WHERE thumb_path IS NOT NULL").split("\n").filter((l) => l && existsSync(l.split("|")[1])).length;
  const thumbnailEvents = async () => (await bridge.timeline()).filter((e) => e.line?.event === "thumbnail-progress").map((e) => e.line.payload);

  it("is finished by a refresh of the folder", async () => {
    const page = ui.page;
    await bridge.dialogAnswer(folder);
    await page.locator(".empty-state button").click();
    // The import hands its new pictures to the pass; it is stopped after its first thumbnails.
    await until(async () => (await thumbnailEvents()).some((p) => p.running && p.processed >= 20), { what: "the pass under way", timeout: 60000 });
    const stop = page.locator(".progress-panel").getByRole("button", { name: "Stoppen" }).first();
    await stop.click();
    await until(async () => (await thumbnailEvents()).some((p) => !p.running && p.cancelled), { what: "the stopped pass", timeout: 60000 });
    await expectNoMessage(page);
    const left = total - thumbnailed();
    assert.ok(left > 0, "the stop left thumbnails to make");
    await page.screenshot({ path: artifact("thumbnail-pass-stopped") });

    await page.locator(`.tree-row[data-folder-path="${folder}"]`).click();
    await bridge.clear();
    await bridge.menu("refresh_active_folder");
    await until(async () => (await thumbnailEvents()).some((p) => !p.running && !p.cancelled && p.imported > 0), { what: "the refresh's pass", timeout: 120000 });
    assert.equal(thumbnailed(), total);
    assert.equal(Number(sql("SELECT COUNT(*) FROM thumbnail_failures")), 0);
    // The grid follows the pass's end: pictures, no "Keine Vorschau".
    const placeholders = page.locator(".asset-card .thumbnail.placeholder", { hasText: "Keine Vorschau" });
    await until(async () => (await page.locator(".asset-card img.thumbnail").count()) > 0 && (await placeholders.count()) === 0,
      { what: "pictures in the grid" });
    await page.screenshot({ path: artifact("thumbnail-pass-finished-by-refresh") });
  });
});
