// What the items of a server job's menu do: copies of its names and paths, and the actions that
// need the job's file as a catalogue asset.
import { errorText, type Client } from "../api/client";
import type { RemoteEditorJob } from "../api/types";
import { nameWithoutExtension, writeClipboard } from "./assetActions";
import type { JobMenuItem } from "./dialogRules";
import { assetDataText, type AssetRecordForText } from "./format";

export const notInCatalogueText = "Die Datei ist im aktuellen Katalog nicht verfügbar.";

export interface JobMenuDeps {
  client: Pick<Client, "assetDataForPath" | "copyAssetFile" | "revealAssetInFinder">;
  showStatus: (text: string) => void;
  showInFolder: (asset: { id: number; path: string }) => void;
  clipboard?: (text: string | Promise<string>) => Promise<void>;
}

type JobAsset = AssetRecordForText & { id: number; path: string };

async function findAsset(d: JobMenuDeps, job: RemoteEditorJob): Promise<JobAsset> {
  const a: JobAsset | null = await d.client.assetDataForPath(job.sourcePath);
  if (!a || typeof a !== "object") throw new Error(notInCatalogueText);
  return a;
}

export async function runJobMenuItem(d: JobMenuDeps, job: RemoteEditorJob, item: JobMenuItem) {
  const clipboard = d.clipboard ?? writeClipboard;
  const copied = async (text: string | Promise<string>) => {
    await clipboard(text);
    d.showStatus("Kopiert");
  };
  try {
    switch (item) {
      case "copy":
        await d.client.copyAssetFile((await findAsset(d, job)).id);
        return d.showStatus("Datei kopiert");
      case "reveal":
        return void (await d.client.revealAssetInFinder((await findAsset(d, job)).id));
      case "showInFolder":
        return d.showInFolder(await findAsset(d, job));
      case "copyName":
        return await copied(nameWithoutExtension(job.filename));
      case "copyFilename":
        return await copied(job.filename);
      case "copyPath":
        return await copied(job.sourcePath ?? "");
      case "copyServerPath":
        return await copied(job.serverPath);
      case "copyData":
        // The write starts inside the click; the text follows once the record is loaded.
        return await copied(findAsset(d, job).then((a) => assetDataText(a)));
    }
  } catch (e) {
    d.showStatus(errorText(e));
  }
}
