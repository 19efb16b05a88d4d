// The full window's address: written by the main window, read once by the full window.
import type { AssetScope } from "../api/types";

export interface FullWindowParams {
  index: number;
  assetId: number | null;
  count: number;
  query: string;
  scope: AssetScope;
  sortOrder: string;
  theme: "blue" | "green";
  removeCollectionId: number | null;
  mediaTime: number;
  mediaPlaying: boolean;
  externalAudio: boolean;
  scopeToken: string;
}

const flag = (b: boolean | null | undefined) => (b ? "1" : "0");
const text = (v: string | number | null | undefined) => (v === null || v === undefined ? "" : String(v));

/** "index.html?full=1&…" with the parameters in their fixed order. */
export function fullWindowUrl(p: FullWindowParams): string {
  const q = new URLSearchParams();
  const s = p.scope;
  q.set("full", "1");
  q.set("index", String(p.index));
  q.set("assetId", text(p.assetId));
  q.set("count", String(p.count));
  q.set("query", p.query);
  q.set("collectionId", text(s.collectionId));
  q.set("collectionAll", flag(s.collectionAll));
  q.set("folderPath", text(s.folderPath));
  q.set("includeSubfolders", flag(s.includeSubfolders ?? true));
  q.set("timeKey", text(s.timeKey));
  q.set("locationKey", text(s.locationKey));
  q.set("aspectRatios", (s.aspectRatios ?? []).join(","));
  q.set("mediaTypes", (s.mediaTypes ?? []).join(","));
  q.set("sortOrder", p.sortOrder);
  q.set("theme", p.theme);
  q.set("removeCollectionId", text(p.removeCollectionId));
  q.set("mediaTime", String(Math.max(0, p.mediaTime)));
  q.set("mediaPlaying", flag(p.mediaPlaying));
  q.set("externalAudio", flag(p.externalAudio));
  q.set("scopeToken", p.scopeToken);
  for (const k of ["iPhoneItemId", "iPhoneFilename", "iPhoneExtension", "iPhoneWidth", "iPhoneHeight", "iPhoneScopeToken"]) q.set(k, "");
  return `index.html?${q.toString()}`;
}

const numberOr = <T,>(v: string | null, fallback: T): number | T => {
  if (v === null || v.trim() === "") return fallback;
  const n = Number(v);
  return Number.isFinite(n) ? n : fallback;
};
const list = (v: string | null) => (v ? v.split(",").filter(Boolean) : []);

/** The hand-over id list of a token: finite numbers only; null when absent or unreadable. */
export function readFullScopeIds(storage: Pick<Storage, "getItem"> | null, token: string): number[] | null {
  if (!token || !storage) return null;
  try {
    const v = JSON.parse(storage.getItem(`lumarko-full-scope:${token}`) ?? "null") as { assetIds?: unknown } | null;
    if (!v || !Array.isArray(v.assetIds)) return null;
    return v.assetIds.filter((x): x is number => typeof x === "number" && Number.isFinite(x));
  } catch {
    return null;
  }
}

export function parseFullWindowUrl(search: string, storage: Pick<Storage, "getItem"> | null): FullWindowParams {
  const q = new URLSearchParams(search);
  const token = q.get("scopeToken") ?? "";
  const folderPath = q.get("folderPath");
  return {
    index: Math.max(0, Math.floor(numberOr(q.get("index"), 0))),
    assetId: numberOr(q.get("assetId"), null),
    count: Math.max(0, Math.floor(numberOr(q.get("count"), 0))),
    query: q.get("query") ?? "",
    scope: {
      collectionId: numberOr(q.get("collectionId"), null),
      collectionAll: q.get("collectionAll") === "1",
      folderPath: folderPath ? folderPath : null,
      includeSubfolders: q.get("includeSubfolders") !== "0",
      timeKey: q.get("timeKey") || null,
      locationKey: q.get("locationKey") || null,
      assetIds: readFullScopeIds(storage, token),
      aspectRatios: list(q.get("aspectRatios")),
      mediaTypes: list(q.get("mediaTypes")),
    },
    sortOrder: q.get("sortOrder") || "captured_desc",
    theme: q.get("theme") === "blue" ? "blue" : "green",
    removeCollectionId: numberOr(q.get("removeCollectionId"), null),
    mediaTime: Math.max(0, numberOr(q.get("mediaTime"), 0)),
    mediaPlaying: q.get("mediaPlaying") !== "0",
    externalAudio: q.get("externalAudio") === "1",
    scopeToken: token,
  };
}
