import { useEffect, useState } from "react";
import { updateVersion } from "../api/commands";
import { PRODUCT_NAME } from "../i18n/fixedTexts";

/** Root view of the main window, until the main window shell takes its place: the product name
 * and the running version. */
export function App() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    updateVersion().then(
      (v) => live && setVersion(v),
      (err: unknown) => console.error("update_version failed", err),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <main>
      <h1>{PRODUCT_NAME}</h1>
      {version !== null && <p data-testid="version">{version}</p>}
    </main>
  );
}
