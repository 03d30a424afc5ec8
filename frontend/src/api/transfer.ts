// The one road by which the page copies or moves anything: one item per call, never
// overwriting, to the remote command when either side is remote.
import { ApiError } from "./ApiError";
import { fsTransfer, remoteTransfer } from "./commands";
import type { TransferAction } from "./types";
import { isRemote } from "../utils/remote";

export type { TransferAction };

export interface TransferRequest {
  readonly action: TransferAction;
  readonly src: string;
  readonly destDir: string;
  readonly overwrite: boolean;
}

/** Transfers one item; a rejection is passed on as the back end gave it. */
export function transferPath({ action, src, destDir, overwrite }: TransferRequest): Promise<unknown> {
  if (isRemote(src) || isRemote(destDir)) return remoteTransfer(src, destDir, action);
  return fsTransfer({ action, src, destDir, overwrite });
}

/** Transfers `paths` into `destDir` one after another; a failure does not stop the series.
 * `donePaths` are the sources that were transferred, `firstError` the first failure and
 * `firstFailed` its source. */
export async function transferAll(
  action: TransferAction,
  paths: readonly string[],
  destDir: string,
): Promise<{
  done: number;
  failed: number;
  firstError: ApiError | undefined;
  firstFailed: string | undefined;
  donePaths: string[];
}> {
  let done = 0;
  let failed = 0;
  let firstError: ApiError | undefined = undefined;
  let firstFailed: string | undefined = undefined;
  const donePaths: string[] = [];
  for (const src of paths) {
    try {
      await transferPath({ action, src, destDir, overwrite: false });
      done++;
      donePaths.push(src);
    } catch (e) {
      if (failed === 0) {
        firstError = ApiError.wrap(e);
        firstFailed = src;
      }
      failed++;
    }
  }
  return { done, failed, firstError, firstFailed, donePaths };
}
