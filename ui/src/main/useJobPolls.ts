// Jobs are polled while their panel shows them running: an end whose event came before an older
// record would otherwise never show. Also the window width the pane widths follow.
import { useEffect, useRef, useState } from "react";
import { api } from "../api/client";
import { askJobProgress } from "../app/jobRecords";
import { startPolling } from "../app/mainTimers";
import type { MainState, MainStore } from "../app/mainState";

function usePoll(active: boolean, poll: () => Promise<unknown>) {
  const latest = useRef(poll);
  latest.current = poll;
  useEffect(() => (active ? startPolling(() => latest.current()) : undefined), [active]);
}

export function useJobPolls(store: MainStore, jobs: MainState["jobs"]) {
  const running = (k: keyof MainState["jobs"]) => jobs[k]?.running ?? false;
  usePoll(running("import"), () => askJobProgress(store, "import", api.importProgress));
  usePoll(running("thumbnail"), () => askJobProgress(store, "thumbnail", api.thumbnailProgress));
  usePoll(running("analysis"), () => askJobProgress(store, "analysis", api.analysisProgress));
  usePoll(running("location"), () => askJobProgress(store, "location", api.locationAddressProgress));
  usePoll(running("partySilence"), () => askJobProgress(store, "partySilence", api.partySilenceProgress));
  usePoll(running("loudness"), () => askJobProgress(store, "loudness", api.loudnessProgress));
}

export function useWindowWidth() {
  const [w, setW] = useState(window.innerWidth);
  useEffect(() => {
    const onResize = () => setW(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return w;
}
