/** A failed command as the page handles it: a short code that picks the message shown, and the
 * detail as the error's message. */
export class ApiError extends Error {
  readonly code: string;

  constructor(code: string, message: string) {
    super(message);
    this.name = "ApiError";
    this.code = code;
  }

  /** Turns any rejection value into an ApiError: an object with a `code` keeps its code and
   * message (a missing message becomes the code); anything else, such as the texts the back end
   * fails with, becomes code "io" with the value as text. */
  static wrap(value: unknown): ApiError {
    if (typeof value === "object" && value !== null && "code" in value) {
      const { code, message } = value as { code: unknown; message?: unknown };
      const codeText = String(code);
      return new ApiError(codeText, message === null || message === undefined ? codeText : String(message));
    }
    return new ApiError("io", String(value));
  }
}

/** Runs a call and replaces its rejection by `ApiError.wrap` of the value. */
export async function wrapped<T>(pending: Promise<T>): Promise<T> {
  try {
    return await pending;
  } catch (err) {
    throw ApiError.wrap(err);
  }
}
