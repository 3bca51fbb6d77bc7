# Loads the Windows Forms stand-in (WinFormsStandIn.cs) into this process and clears what it recorded.
# Dot-source it after loading the setup script:  . $PSScriptRoot/../winforms/WinFormsStandIn.ps1
#
# What a test gets:
#   [WinFormsStandIn.Recorder]::MessageBoxes          every MessageBox.Show: Text, Caption, Buttons, Icon, Milliseconds
#   [WinFormsStandIn.Recorder]::DoEventsMilliseconds  one time stamp per Application.DoEvents (ms since Reset)
#   [WinFormsStandIn.Recorder]::LongestDoEventsGap(from, to)  the longest stretch without a pump call
#   [WinFormsStandIn.Recorder]::DialogsShown          the forms passed through ShowDialog
#   [WinFormsStandIn.Recorder]::WhileDialogShown = { param($form) ... }  runs while ShowDialog has the form
#       open; it must end with the form closed ($form.Close() goes through the FormClosing handlers).
#       Without a hook ShowDialog closes the form at once, as a user who closes it straight away.
#   [WinFormsStandIn.Recorder]::DuringDoEvents = { ... }  runs inside every DoEvents, as pending input would
#   [WinFormsStandIn.Recorder]::Reset()                forgets all of the above (this file calls it too)
#
# The window code must name the font type as Drawing.Font: the real System.Drawing.Font is present here
# but cannot be constructed without GDI+, so the short name is mapped onto the stand-in's font.
if (-not ('WinFormsStandIn.Recorder' -as [type])) {
    # FontStyle lives in System.Drawing.Common, which is not among the compiler's default references.
    $standInReferences = @([System.Drawing.FontStyle].Assembly.Location, 'System.Drawing.Primitives', 'System.Collections')
    Add-Type -Path (Join-Path $PSScriptRoot 'WinFormsStandIn.cs') -ReferencedAssemblies $standInReferences
    Remove-Variable -Name standInReferences
}
$null = [psobject].Assembly.GetType('System.Management.Automation.TypeAccelerators')::Add('Drawing.Font', [WinFormsStandIn.Font])
[WinFormsStandIn.Recorder]::Reset()
