import { render, screen } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";
import { App } from "./App";
import { setInvoke } from "../api/bridge";

afterEach(() => vi.restoreAllMocks());

test("shows the product name and the version the back end answers", async () => {
  const invoke = vi.fn(async (cmd: string) => (cmd === "update_version" ? "0.1.0" : null));
  setInvoke(invoke);
  render(<App />);
  expect(screen.getByRole("heading").textContent).toBe("Corvane");
  expect((await screen.findByTestId("version")).textContent).toBe("0.1.0");
  expect(invoke).toHaveBeenCalledWith("update_version", {});
});

test("without an answer it shows the name alone", async () => {
  const logged = vi.spyOn(console, "error").mockImplementation(() => {});
  setInvoke(() => Promise.reject("Command update_version not found"));
  render(<App />);
  expect(screen.getByRole("heading").textContent).toBe("Corvane");
  await vi.waitFor(() => expect(logged).toHaveBeenCalledWith("update_version failed", "Command update_version not found"));
  expect(screen.queryByTestId("version")).toBeNull();
});
