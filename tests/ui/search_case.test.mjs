// The search box against the real core folds the case of every letter, in file names and in
// metadata alike: "ärzte" finds "Ärzte", as "berlin" finds "Berlin".
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, openPage, pageCore, settleStart, startBridge, until } from "./harness.mjs";

const jpeg = (path, colour) =>
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `color=c=${colour}:size=160x120`, "-frames:v", "1", path]);

describe("search case", () => {
  let home, bridge, ui, page;
  const core = (cmd, args) => pageCore(page, cmd, args);
  const cards = () => page.locator(".asset-card[data-asset-id] .asset-name").allInnerTexts();
  const search = () => page.locator(".toolbar input").first();
  const shows = async (text, names) => {
    await search().fill(text);
    await until(async () => JSON.stringify(await cards()) === JSON.stringify(names), {
      what: `${text} → ${names.join(", ")}`,
    }).catch(async (e) => {
      throw new Error(`${e.message}; the grid shows ${JSON.stringify(await cards())}`);
    });
  };

  before(async () => {
    home = freshHome();
    const fotos = join(home.env.HOME, "Fotos");
    mkdirSync(fotos, { recursive: true });
    jpeg(join(fotos, "Ärzte Team.jpg"), "white");
    jpeg(join(fotos, "Praxis.jpg"), "gray");
    jpeg(join(fotos, "Berlin.jpg"), "blue");
    bridge = await startBridge(home);
    await bridge.clear();
    ui = await openPage(bridge, { viewport: { width: 1400, height: 900 }, storage: { "lumarko-sort:source": "name_asc" } });
    page = ui.page;
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(fotos);
    await page.locator(".empty-state button").click();
    await page.locator(".status-count", { hasText: "Gesamt: 3" }).waitFor({ timeout: 60000 });
    await until(async () => (await page.locator(".progress-stack .progress-panel").count()) === 0, { what: "jobs ended", timeout: 60000 });
    const [praxis] = await core("list_asset_ids", { query: "Praxis", sortOrder: "name_asc" });
    await core("set_asset_keywords", { assetIds: [praxis], keywords: "DIE ÄRZTE, Wartezimmer", append: false });
    await page.reload();
    await settleStart(ui, bridge);
    await expectNoMessage(page);
    await page.locator(".asset-card[data-asset-id]").nth(2).waitFor();
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("finds capitals beyond ASCII typed in small letters, in names and in metadata", async () => {
    await page.keyboard.press("Control+f");
    await search().waitFor();
    await shows("ärzte", ["Ärzte Team.jpg"]);
    assert.match(await page.locator(".toolbar-counts").textContent(), /^1 Datei/);
    await page.screenshot({ path: artifact("search-umlaut-name") });
    await shows("ÄRZTE", ["Ärzte Team.jpg"]);
    await shows("* ärzte", ["Praxis.jpg"]);
    await page.screenshot({ path: artifact("search-umlaut-metadata") });
    await shows("* schlagworte die ärzte", ["Praxis.jpg"]);
    // ASCII as before, and an alternative of both kinds.
    await shows("berlin | ärzte", ["Berlin.jpg", "Ärzte Team.jpg"]);
    await shows("", ["Berlin.jpg", "Praxis.jpg", "Ärzte Team.jpg"]);
  });
});
