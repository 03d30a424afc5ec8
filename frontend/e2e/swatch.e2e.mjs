// The design tokens drawn in both themes, kept as screenshots among the artifacts.
import { readFileSync } from "node:fs";
import { expect, test } from "./harness.mjs";

test("tokens: the swatch page draws in the dark and the light theme", async (ctx) => {
  const shots = {};
  for (const theme of ["dark", "light"]) {
    const page = await ctx.newPage();
    const url = new URL(ctx.server.url);
    url.searchParams.set("swatch", "1");
    url.searchParams.set("theme", theme);
    await page.goto(url.toString());
    await page.waitForFunction(() => document.body.innerText.trim().length > 0);
    await page.waitForTimeout(200);
    shots[theme] = readFileSync(await ctx.screenshot(page, `tokens-${theme}`)).toString("base64");
  }
  expect(shots.dark !== shots.light).toBe(true);
});
