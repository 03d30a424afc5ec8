import { render, screen } from "@testing-library/react";
import { TitleBar } from "./TitleBar";

test("captions follow the language, English for one the table lacks; the maximise button shows only with its handler", () => {
  const { rerender, container } = render(
    <TitleBar title="Corvane" lang="fr" onMinimize={() => {}} onClose={() => {}} />,
  );
  expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(["Minimize", "Close"]);
  rerender(
    <TitleBar title="Corvane" lang="zh" onMinimize={() => {}} onMaximize={() => {}} maximized onClose={() => {}} />,
  );
  expect(screen.getAllByRole("button").map((b) => b.title)).toEqual(["最小化", "还原", "关闭"]);
  const header = container.querySelector("header.zev-winheader")!;
  expect(header.hasAttribute("data-drag-region")).toBe(true);
  expect(header.querySelector(".zev-winheader-brand")!.hasAttribute("data-drag-region")).toBe(true);
});
