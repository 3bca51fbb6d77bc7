/*
 * Maps each run outcome to the text of its error box and to the process exit code; all boxes share
 * one caption.
 */
#include "outcome.h"

namespace launcher {

const wchar_t kMessageCaption[] = L"Brivanta Ruzuvezovozur installeren";

namespace {

// Named so that the SetupNotFinished case and the fallback after the switch return the very same
// text.
const wchar_t kSetupNotFinished[] =
    L"De installatie is niet afgerond. Open het bestand opnieuw. Het logboek staat in uw lokale "
    L"AppData-map onder BrivantaVidodezazazuzSetup.";

}  // namespace

const wchar_t* MessageFor(Outcome outcome) {
  switch (outcome) {
    case Outcome::Completed:
      // Report shows no box for Completed, so no text is needed.
      return nullptr;
    case Outcome::TempFolderNotCreated:
      return L"De tijdelijke installatiemap kon niet worden gemaakt.";
    case Outcome::TempFolderNotOpened:
      return L"De tijdelijke installatiemap kon niet worden geopend.";
    case Outcome::PathTooLong:
      return L"Het installatiepad is te lang.";
    case Outcome::ScriptNotExtracted:
      return L"Het installatieprogramma kon niet worden uitgepakt.";
    case Outcome::ScriptIncomplete:
      return L"Het installatieprogramma is onvolledig uitgepakt.";
    case Outcome::WindowsFolderUnknown:
    // Both failures share one message and differ only as Outcome values.
    case Outcome::LauncherPathUnknown:
      return L"Het Windows-installatiepad kon niet worden bepaald.";
    // Run judges the option only after every earlier step has succeeded, so this appears only when
    // nothing else failed first.
    case Outcome::OptionRefused:
      return L"Deze installatie gebruikt geen opdrachtregelopties, behalve --resume.";
    case Outcome::PowerShellNotStarted:
      return L"Windows PowerShell kon niet worden gestart. Deze installatie is voor Windows 10/11.";
    case Outcome::SetupNotFinished:
      return kSetupNotFinished;
  }
  // Only reached with a value outside the enum; a failure must still say something.
  return kSetupNotFinished;
}

// Every failure maps to 1, so a caller can tell success from failure but not which step failed.
int ExitCodeFor(Outcome outcome) { return outcome == Outcome::Completed ? 0 : 1; }

}  // namespace launcher
