BeforeAll {
    . $PSScriptRoot/../winforms/WinFormsStandIn.ps1
}

# Other tests and the benchmarks trust these behaviours of the stand-in; a wrong one would hide faults.
Describe 'The Windows Forms stand-in' {
    BeforeEach { [WinFormsStandIn.Recorder]::Reset() }

    It 'closes a dialog at once without a hook and refuses a hook that leaves it open' {
        $form = New-Object Windows.Forms.Form
        $form.ShowDialog() | Should -Be ([Windows.Forms.DialogResult]::Cancel)
        $form.Visible | Should -BeFalse

        $stubborn = New-Object Windows.Forms.Form
        $stubborn.Add_FormClosing({ param($source, $closing) $closing.Cancel = $true })
        [WinFormsStandIn.Recorder]::WhileDialogShown = { param($shown) $shown.Close() }
        { $stubborn.ShowDialog() } | Should -Throw -ExpectedMessage '*still open*'
        $stubborn.RefusedCloseCount | Should -Be 1
        [WinFormsStandIn.Recorder]::DialogsShown.Count | Should -Be 2
    }

    It 'ignores a click on a button that is disabled itself or through its container' {
        $panel = New-Object Windows.Forms.FlowLayoutPanel
        $button = New-Object Windows.Forms.Button
        $panel.Controls.Add($button)
        $script:Clicks = 0
        $button.Add_Click({ $script:Clicks++ })

        $button.PerformClick()
        $button.Enabled = $false
        $button.PerformClick()
        $button.Enabled = $true
        $panel.Enabled = $false
        $button.PerformClick()

        $Clicks | Should -Be 1
    }

    It 'gives a control without a font of its own the font of its container' {
        $form = New-Object Windows.Forms.Form
        $label = New-Object Windows.Forms.Label
        $form.Controls.Add($label)
        $form.Font = New-Object Drawing.Font('Segoe UI', 10)

        $label.Font.Name | Should -BeExactly 'Segoe UI'
        $label.Font = New-Object Drawing.Font('Segoe UI', 16, [Drawing.FontStyle]::Bold)
        $label.Font.Bold | Should -BeTrue
        $form.Font.Bold | Should -BeFalse
    }

    It 'time-stamps every pump call and measures the longest stretch without one' {
        [WinFormsStandIn.Recorder]::DuringDoEvents = { $script:Pumped = $true }
        $start = [WinFormsStandIn.Recorder]::ElapsedMilliseconds
        [Windows.Forms.Application]::DoEvents()
        Start-Sleep -Milliseconds 120
        [Windows.Forms.Application]::DoEvents()
        $end = [WinFormsStandIn.Recorder]::ElapsedMilliseconds

        [WinFormsStandIn.Recorder]::DoEventsCount | Should -Be 2
        $Pumped | Should -BeTrue
        $times = [WinFormsStandIn.Recorder]::DoEventsMilliseconds
        $gap = [WinFormsStandIn.Recorder]::LongestDoEventsGap($start, $end)
        $gap | Should -Be ($times[1] - $times[0])
        $gap | Should -BeGreaterOrEqual 100
    }

    It 'records a message box instead of showing it' {
        $answer = [Windows.Forms.MessageBox]::Show('Tekst', 'Titel', [Windows.Forms.MessageBoxButtons]::OK, [Windows.Forms.MessageBoxIcon]::Warning)

        $answer | Should -Be ([Windows.Forms.DialogResult]::OK)
        $box = [WinFormsStandIn.Recorder]::MessageBoxes[0]
        $box.Text | Should -BeExactly 'Tekst'
        $box.Caption | Should -BeExactly 'Titel'
        $box.Icon | Should -Be ([Windows.Forms.MessageBoxIcon]::Warning)
    }
}
