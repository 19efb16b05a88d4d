// Addresses of local files for audio, video and full-size images: the core's media server,
// else the shell's asset protocol.
import { convertFileSrc } from "../shell/core";

export function mediaUrl(base: string, path: string): string {
  if (!base) return convertFileSrc(path);
  // encodeURIComponent already encodes "/", "\" and ":".
  return base + encodeURIComponent(path);
}

/** The page shows the full window only for the address parameter full=1. */
export function isFullWindowPage(search: string): boolean {
  return new URLSearchParams(search).get("full") === "1";
}
