/** The code and message of any rejection value: an object with a `code` keeps its code and
 * message (a missing message becomes the code); anything else, such as the texts the back end
 * fails with, becomes code "io" with the value as text. */
export function failureOf(value: unknown): { readonly code: string; readonly message: string } {
  if (typeof value === "object" && value !== null && "code" in value) {
    const { code, message } = value as { code: unknown; message?: unknown };
    const codeText = String(code);
    return { code: codeText, message: message === null || message === undefined ? codeText : String(message) };
  }
  return { code: "io", message: String(value) };
}
