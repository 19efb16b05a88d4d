// The editor against a scripted core: a bad preview sample and a failing cut plan reach the user, and
// the playhead follows a playing video without animation frames.
import { act } from "react";
import { expect, it, vi } from "vitest";
import { createRoot } from "../testing/roots";
import { scriptedShell } from "../testing/scriptedShell";
import { TrimEditor, type TrimEditorProps } from "./TrimEditor";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const asset = { id: 5, path: "/m/ton.wav", filename: "ton.wav", extension: "wav" } as TrimEditorProps["asset"];
const fakeContext = () => ({ state: "running", resume: async () => {}, close: async () => {} }) as unknown as AudioContext;

async function mount(video: boolean, notices: string[]) {
  const el = document.createElement("div");
  document.body.append(el);
  const props: TrimEditorProps = {
    video, asset: video ? { ...asset, path: "/v/clip.mp4", filename: "clip.mp4", extension: "mp4" } : asset, sourceUrl: "", initial: { position: 0, playing: false },
    seekSeconds: 15, mac: false, onCancel: () => {}, onExit: () => {}, onExported: async () => {}, onExportBusy: () => {}, onBeforePlay: () => {},
    onNotice: (t) => notices.push(t), deps: { audioContext: fakeContext },
  };
  await act(async () => createRoot(el).render(<TrimEditor {...props} />));
  await act(async () => void (await new Promise((r) => setTimeout(r, 20))));
  return el;
}

it("shows a preview sample at 44,100 Hz as an invalid sample", async () => {
  const calls = scriptedShell(async (cmd) => {
    if (cmd === "audio_waveform") return { duration: 8, peaks: [0.5, 0.5] };
    if (cmd === "audio_marker_state") return { markers: [], catalog_path: "/c" };
    if (cmd === "audio_preview_samples") return { pcm: btoa("\0\0\0\0"), sample_rate: 44100, channels: 1 };
    return null;
  });
  const notices: string[] = [];
  const el = await mount(false, notices);
  expect(el.textContent).toContain("Bereich 1 · 0:00–0:08 · 8,000 s");
  await act(async () => void document.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true })));
  await vi.waitFor(() => expect(notices).toContain("Mithören: Ungültige Mithörprobe"));
  expect(calls.find((c) => c.cmd === "audio_preview_samples")?.args).toEqual({ assetId: 5, time: 0.1 });
});

it("shows a failing cut plan and keeps the export disabled", async () => {
  scriptedShell(async (cmd) => {
    if (cmd === "video_edit_info") return { duration: 10, fps: 25, width: 64, height: 48, has_audio: false, timecode: null };
    if (cmd === "audio_marker_state") return { markers: [], catalog_path: "/c" };
    if (cmd === "video_keyframes") return [0, 1, 2, 3];
    if (cmd === "video_cut_plan") throw "Schnittplan nicht möglich";
    return null;
  });
  const el = await mount(true, []);
  await vi.waitFor(() => expect(el.querySelector("[role=alert]")?.textContent).toBe("Schnittplan nicht möglich"), { timeout: 2000 });
  const exportButton = [...el.querySelectorAll("button")].find((b) => b.textContent === "Bereiche exportieren")!;
  expect(exportButton.disabled).toBe(true);
  expect(el.textContent).toContain("Video ohne Tonspur");
});

it("moves the playhead and the play button with a playing video while the web view runs no animation frames", async () => {
  scriptedShell(async (cmd) => {
    if (cmd === "video_edit_info") return { duration: 10, fps: 25, width: 64, height: 48, has_audio: false, timecode: null };
    if (cmd === "audio_marker_state") return { markers: [], catalog_path: "/c" };
    if (cmd === "video_keyframes") return [0, 5];
    return null;
  });
  vi.stubGlobal("requestAnimationFrame", () => 1);
  vi.stubGlobal("cancelAnimationFrame", () => {});
  try {
    const el = await mount(true, []);
    const v = el.querySelector("video")!;
    let paused = true;
    let time = 0;
    Object.defineProperties(v, {
      paused: { get: () => paused },
      currentTime: { get: () => time, set: (t: number) => (time = t) },
      readyState: { get: () => 4 },
      play: { value: async () => void (paused = false) },
      pause: { value: () => void (paused = true) },
    });
    await act(async () => void document.dispatchEvent(new KeyboardEvent("keydown", { key: " ", code: "Space", bubbles: true })));
    time = 1.2;
    const cursor = () => el.querySelector(".audio-trim-times span:nth-child(2)")?.textContent;
    await act(async () => void (await new Promise((r) => setTimeout(r, 200))));
    expect(cursor()).toBe("Cursor 00:00:01:05");
    expect(el.querySelector('.video-edit-transport button[aria-label="Pause"]')).not.toBeNull();
  } finally {
    vi.unstubAllGlobals();
  }
});
