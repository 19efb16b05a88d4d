// A video's full screen in the viewer: the window goes full screen and the stage fills it. Only a
// full screen this viewer turned on is turned off again, also when the viewer closes.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../api/client";
import { getCurrentWindow } from "../shell/core";

export function useWindowFullscreen(notice: (text: string) => void) {
  const [fullscreen, setFullscreen] = useState(false);
  const weSet = useRef(false);
  const latestNotice = useRef(notice);
  latestNotice.current = notice;
  const fail = (e: unknown) => latestNotice.current(errorText(e));
  useEffect(
    () => () => {
      if (weSet.current) void getCurrentWindow().setFullscreen(false).catch(fail);
    },
     
    [],
  );
  const leave = () => {
    setFullscreen(false);
    if (weSet.current) {
      weSet.current = false;
      void getCurrentWindow().setFullscreen(false).catch(fail);
    }
  };
  const enter = () => {
    setFullscreen(true);
    weSet.current = true;
    getCurrentWindow().setFullscreen(true).catch((e) => {
      weSet.current = false;
      setFullscreen(false);
      fail(e);
    });
  };
  return { fullscreen, enter, leave };
}
