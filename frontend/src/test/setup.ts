import { beginTest, endTest } from "./testLife";

beforeEach(beginTest);
afterEach(endTest);
