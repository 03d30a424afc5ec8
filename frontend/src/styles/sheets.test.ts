// Guards on the style sheets: colours only through tokens, and both themes complete.
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve, sep } from "node:path";

const SRC = resolve(import.meta.dirname, "..");
const read = (rel: string) => readFileSync(resolve(SRC, rel), "utf8").replace(/\/\*[\s\S]*?\*\//g, "");

/** Every style sheet under src outside tokens/, relative to src. */
const SHEETS = readdirSync(SRC, { recursive: true, encoding: "utf8" })
  .filter((f) => f.endsWith(".css") && !f.startsWith("tokens" + sep))
  .sort();
const COLOUR = /#[0-9a-fA-F]{3,8}\b|\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch)\(|\b(?:white|black)\b/;

/** `value` without the fallbacks of its var() references. */
function withoutFallbacks(value: string): string {
  let out = "";
  for (let i = 0; i < value.length; i++) {
    if (!value.startsWith("var(", i)) {
      out += value[i];
      continue;
    }
    let depth = 0;
    let j = i;
    let comma = -1;
    for (; j < value.length; j++) {
      if (value[j] === "(") depth++;
      else if (value[j] === ")" && --depth === 0) break;
      else if (value[j] === "," && depth === 1 && comma < 0) comma = j;
    }
    out += comma < 0 ? value.slice(i, j + 1) : value.slice(i, comma) + ")";
    i = j;
  }
  return out;
}

function declarations(css: string): Array<[prop: string, value: string]> {
  return [...css.matchAll(/([-\w]+)\s*:\s*([^;{}]+);/g)].map((m) => [m[1], m[2].trim()]);
}

function customProps(block: string): Map<string, string> {
  return new Map(declarations(block).filter(([p]) => p.startsWith("--")));
}

function blockOf(css: string, selector: string): string {
  const at = css.indexOf(selector + " {");
  expect(at, selector).toBeGreaterThanOrEqual(0);
  return css.slice(at, css.indexOf("}", at));
}

test("no colour outside the tokens", () => {
  expect(SHEETS).toContain(join("styles", "kit.css"));
  const found: string[] = [];
  for (const sheet of SHEETS) {
    for (const [prop, value] of declarations(read(sheet))) {
      if (COLOUR.test(withoutFallbacks(value))) found.push(`${sheet}: ${prop}: ${value}`);
    }
  }
  expect(found).toEqual([]);
});

test("the light theme overrides only tokens the dark default defines, and every colour token", () => {
  const tokens = read("tokens/tokens.css");
  const dark = customProps(blockOf(tokens, ":root"));
  const light = customProps(blockOf(tokens, ":root.light"));
  expect([...light.keys()].filter((k) => !dark.has(k))).toEqual([]);
  const sameInBoth = [
    "--brand",
    "--brand-strong",
    "--radius-md",
    "--radius-lg",
    "--on-accent",
    "--backdrop",
    "--winheader-hover",
    "--font-mono",
    "--zev-field-bg",
    "--zev-field-shadow",
    "--zev-switch-off",
    "--zev-knob",
  ];
  // Tints mix only other tokens, so they follow the theme without an override.
  const tints = [...dark].filter(([, v]) => v.startsWith("color-mix(") && !COLOUR.test(v)).map(([k]) => k);
  expect([...dark.keys()].filter((k) => !light.has(k) && !sameInBoth.includes(k) && !tints.includes(k))).toEqual([]);
  expect(blockOf(tokens, ":root")).toContain("color-scheme: dark");
  expect(blockOf(tokens, ":root.light")).toContain("color-scheme: light");

  const ruleDark = [...dark.keys()].filter((k) => k.startsWith("--c-"));
  const ruleLight = [...light.keys()].filter((k) => k.startsWith("--c-"));
  expect(ruleDark).toHaveLength(8);
  expect(ruleLight).toEqual(ruleDark);
});

// A fallback is no excuse: it would be the colour of both themes, past the tokens.
test("every var() a sheet uses is defined by a sheet", () => {
  const all = [read("tokens/tokens.css"), ...SHEETS.map(read)].join("\n");
  const defined = new Set(
    declarations(all)
      .map(([p]) => p)
      .filter((p) => p.startsWith("--")),
  );
  const used = [...all.matchAll(/var\((--[\w-]+)/g)].map((m) => m[1]);
  expect([...new Set(used)].filter((v) => !defined.has(v))).toEqual([]);
});
