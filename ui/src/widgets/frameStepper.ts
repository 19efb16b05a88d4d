// Frame stepping shared by the viewer and the full window: steps queue up (at most 32), run one
// at a time, and a series is dropped when the player moved meanwhile or a newer series began.

import { useEffect } from "react";
import { keyForModal } from "./modal";

export const maxPendingSteps = 32;
export const movedTolerance = 0.002;
export const stepNudge = 0.0001;

export interface StepperOps {
  position: () => number;
  lookup: (time: number, direction: -1 | 1) => Promise<number>;
  apply: (time: number) => void;
  fail: (error: unknown) => void;
}

export class FrameStepper {
  private queue: (-1 | 1)[] = [];
  private generation = 0;
  private running = false;
  constructor(private readonly ops: StepperOps) {}

  get pending() {
    return this.queue.length;
  }

  request(direction: -1 | 1) {
    if (this.queue.length >= maxPendingSteps) return;
    this.queue.push(direction);
    void this.work();
  }

  /** Drops the steps still waiting and any answer of the running one. */
  cancel() {
    this.generation++;
    this.queue = [];
  }

  /** The key went up: no further steps, the running one still lands. */
  release() {
    this.queue = [];
  }

  private async work() {
    if (this.running) return;
    this.running = true;
    try {
      while (this.queue.length > 0) {
        const direction = this.queue.shift()!;
        const gen = this.generation;
        const p = this.ops.position();
        let r: number;
        try {
          r = await this.ops.lookup(p, direction);
        } catch (e) {
          if (gen === this.generation) {
            this.queue = [];
            this.ops.fail(e);
          }
          continue;
        }
        if (gen !== this.generation) continue;
        if (Math.abs(this.ops.position() - p) > movedTolerance) {
          this.cancel();
          continue;
        }
        this.ops.apply(r + stepNudge);
      }
    } finally {
      this.running = false;
    }
  }
}

/**
 * Keys go to `keys.current` in the capture phase, ahead of the page's own handlers, unless a
 * dialog stands above; letting go of an arrow ends a held frame step.
 */
export function useFrameStepKeys(keys: { current: (e: KeyboardEvent) => void }, stepper: FrameStepper) {
  useEffect(() => {
    const down = (e: KeyboardEvent) => !keyForModal(e) && keys.current(e);
    const up = (e: KeyboardEvent) => (e.key === "ArrowLeft" || e.key === "ArrowRight") && stepper.release();
    document.addEventListener("keydown", down, true);
    document.addEventListener("keyup", up, true);
    return () => {
      document.removeEventListener("keydown", down, true);
      document.removeEventListener("keyup", up, true);
    };
  }, [keys, stepper]);
}
