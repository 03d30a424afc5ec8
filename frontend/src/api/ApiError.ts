import { failureOf } from "../utils/failure";

/** A failed command as the page handles it: a short code that picks the message shown, and the
 * detail as the error's message. */
export class ApiError extends Error {
  readonly code: string;

  constructor(code: string, message: string) {
    super(message);
    this.name = "ApiError";
    this.code = code;
  }

  /** Turns any rejection value into an ApiError with the code and message `failureOf` reads. */
  static wrap(value: unknown): ApiError {
    const { code, message } = failureOf(value);
    return new ApiError(code, message);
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
