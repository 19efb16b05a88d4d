// The shell's state of AI, Topaz and map jobs, shared by the dialogs, the effect queue and the
// status lines; the rule "one single or panorama AI request at a time" is kept by `aiRunning`.
import { createStore, type Store } from "../app/store";
import type { MainState } from "../app/mainState";

export interface AiDialogRequest {
  asset: { id: number; filename: string; width?: number | null; height?: number | null };
  assetIds: number[];
  instruction: string;
  mode: "batch" | "panorama";
  revision: number;
}

export interface AiJobState {
  /** A single or panorama request from the dialog "KI" runs. */
  aiRunning: boolean;
  /** The file name of the asset an AI request works on, for the status line. */
  aiAsset: string | null;
  /** The effect queue's image runner holds the AI (the dialog cannot start). */
  effectBusy: boolean;
  dialog: AiDialogRequest | null;
  topazDialog: { id: number; filename: string } | null;
  topazRunning: boolean;
  topazAsset: string | null;
  topazStatus: string;
  topazKeyMissing: boolean;
  effectFailure: string | null;
  topazFailure: string | null;
  maps: { normal: boolean; texture: boolean; specular: boolean };
}

export type AiStore = Store<AiJobState>;

export function createAiStore(): AiStore {
  return createStore<AiJobState>({
    aiRunning: false, aiAsset: null, effectBusy: false, dialog: null, topazDialog: null, topazRunning: false, topazAsset: null,
    topazStatus: "", topazKeyMissing: false, effectFailure: null, topazFailure: null, maps: { normal: false, texture: false, specular: false },
  });
}

/** The running Topaz job's line: the service's latest state, or what runs until it first reports. */
export function topazStatusText(s: Pick<AiJobState, "topazStatus" | "topazAsset">): string {
  return s.topazStatus || `Topaz skaliert „${s.topazAsset ?? ""}“ auf 2× …`;
}

/**
 * While a Topaz job runs the status line is never empty: a message that times out gives way to
 * the job's state again, and each "topaz-job-status" event replaces it. Yields the unsubscribe.
 */
export function keepTopazStatus(ai: AiStore, status: Store<Pick<MainState, "statusText">>, show: (text: string) => void): () => void {
  const fill = () => {
    const a = ai.get();
    if (a.topazRunning && status.get().statusText === "") show(topazStatusText(a));
  };
  const stops = [status.subscribe(fill), ai.subscribe(fill)];
  return () => stops.forEach((s) => s());
}

/** A "topaz-job-status" event: its message is the job's state in the dialog line and the status line. */
export function topazStatusEvent(ai: AiStore, message: string, show: (text: string) => void) {
  ai.set({ topazStatus: message });
  if (message && ai.get().topazRunning) show(message);
}
