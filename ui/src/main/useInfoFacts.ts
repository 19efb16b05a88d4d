// The audio and video facts the info panel shows beside the record: text track and analysis of
// audio, technical data of audio and video. They go out in the next task, so that a key step's
// frame carries only the panel's new rows; a reply for an asset no longer shown is dropped.
import { useEffect, useState } from "react";
import type { Client } from "../api/client";
import { unprompted } from "../api/failureJournal";
import type { AudioTechnical } from "../app/format";

export interface VideoTechnical {
  duration_seconds?: number | null;
  container?: string | null;
  codec?: string | null;
}

type FactsClient = Pick<Client, "audioTextTrack" | "audioTechnicalMetadata" | "videoTechnicalMetadata" | "audioAnalysis">;

interface FactsAsset {
  id: number;
  path: string;
  extension?: string | null;
  file_size?: number | null;
  modified_at?: number | string | null;
}

export function useInfoFacts(client: FactsClient, a: FactsAsset | null, kinds: { audio: boolean; video: boolean }, shownId: { current: number | null }) {
  const [textTrack, setTextTrack] = useState<string | null>(null);
  const [analysis, setAnalysis] = useState<Record<string, unknown> | null>(null);
  const [audioTech, setAudioTech] = useState<AudioTechnical | null>(null);
  const [videoTech, setVideoTech] = useState<VideoTechnical | null>(null);

  // A fact that cannot be read shows as empty, as one the file does not have: the panel asks for
  // these by itself, so their refusals are none of the user's commands.
  useEffect(() => {
    setTextTrack(null);
    setAnalysis(null);
    if (!a || !kinds.audio) return;
    const id = a.id;
    const still = () => shownId.current === id;
    const t = setTimeout(() => {
      unprompted(() => client.audioTextTrack(id)).then((t) => still() && setTextTrack(typeof t === "string" && t !== "" ? t : null), () => {});
      unprompted(() => client.audioAnalysis(id)).then((r) => still() && setAnalysis(r ?? null), () => {});
    }, 0);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [a?.id, kinds.audio]);
  const techKey = a ? `${a.id}|${a.path}|${a.extension}|${a.file_size}|${a.modified_at}` : "";
  useEffect(() => {
    setAudioTech(null);
    setVideoTech(null);
    if (!a || (!kinds.audio && !kinds.video)) return;
    const id = a.id;
    const still = () => shownId.current === id;
    const t = setTimeout(() => {
      // As above: unreadable technical data shows as empty rows.
      if (kinds.audio) unprompted(() => client.audioTechnicalMetadata(id)).then((r) => still() && setAudioTech(r), () => {});
      else unprompted(() => client.videoTechnicalMetadata(id)).then((r) => still() && setVideoTech(r), () => {});
    }, 0);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [techKey]);
  return { textTrack, analysis, audioTech, videoTech };
}
