// The page's interval timers, injectable so tests drive them with fake timers.
export interface IntervalClock {
  setInterval(handler: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

export interface RepeatingTimer {
  // Starts the count anew (a running timer is replaced, never doubled).
  restart(): void;
  stop(): void;
}

export function repeatingTimer(clock: IntervalClock, tick: () => void, ms: number): RepeatingTimer {
  let timer: unknown = null;
  const stop = () => {
    if (timer !== null) clock.clearInterval(timer);
    timer = null;
  };
  return {
    restart: () => {
      stop();
      timer = clock.setInterval(tick, ms);
    },
    stop,
  };
}
