/** What typing a command into a terminal sends: its text, ending with exactly the line feed it needs to run. */
export function withLineFeed(command: string): string {
  return command.endsWith('\n') ? command : `${command}\n`;
}
