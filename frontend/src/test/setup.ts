import { takeContractBreaches } from "./contractBreaches";
import { beginTest, endTest } from "./testLife";

beforeEach(beginTest);
afterEach(endTest);
// A call through the fake back end that the real one would refuse fails the test that made it.
afterEach(() => {
  const breaches = takeContractBreaches();
  if (breaches.length > 0) throw new Error(`command contract broken: ${breaches.join("; ")}`);
});
