/** Root view of the main window. */
export function App() {
  return <h1>Corvane</h1>;
}
