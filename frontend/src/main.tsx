import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { setInvoke } from "./api/bridge";
import { AppShell } from "./app/AppShell";
import { beginStartReads, type StartRead } from "./app/lifecycle";
import { invoke } from "./host";
import { Swatch, isSwatchRequest, swatchThemeOf } from "./tokens/Swatch";
import "./tokens/tokens.css";
import "./styles/main.css";

/** How long the window waits for start-up's reads before it draws without them. */
const START_WAIT_MS = 400;

setInvoke(invoke);

const mount = document.getElementById("app");
if (mount) {
  const root = createRoot(mount);
  if (isSwatchRequest(location.search)) {
    root.render(
      <StrictMode>
        <Swatch theme={swatchThemeOf(location.search)} />
      </StrictMode>,
    );
  } else {
    // The saved state and the drives answer within milliseconds: drawn once they are in, the
    // first frame is the saved layout, folders, theme and language, and no default window is
    // drawn first to be drawn again. A back end slower than that gets the default one meanwhile.
    const reads = beginStartReads();
    const late = new Promise<null>((resolve) => setTimeout(() => resolve(null), START_WAIT_MS));
    void Promise.race<StartRead | null>([reads.done, late]).then((answered) => {
      root.render(
        <StrictMode>
          <AppShell start={{ reads, answered }} />
        </StrictMode>,
      );
    });
  }
}
