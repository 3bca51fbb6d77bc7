BeforeAll {
    . $PSScriptRoot/../../tooling/SetupScript.ps1
    . $PSScriptRoot/../winforms/WinFormsStandIn.ps1
    . $PSScriptRoot/TestHelpers.ps1

    $script:Dot = [string][char]0x00B7
    $script:FreshStatus = 'Kies Computer inrichten om te beginnen.'
    $script:ResumeStatus = 'Herstart voltooid. Kies Verdergaan om de installatie af te ronden.'
    $script:RebootStatus = 'Windows moet eerst herstarten. Daarna kun je deze installatie afmaken.'

    function Write-Preferences {
        param([bool]$IncludeAnyDesk = $true, [bool]$CreateShortcut = $true, [bool]$SupportReady = $false)
        $record = [pscustomobject]@{ schema = 1; IncludeAnyDesk = $IncludeAnyDesk; CreateShortcut = $CreateShortcut; SupportReady = $SupportReady }
        [IO.File]::WriteAllText((Join-Path $WorkRoot 'preferences.json'), ($record | ConvertTo-Json))
    }

    # Opens the window through the script's own function and notes what it shows while it is open.
    function Show-WindowAndLook {
        $script:Seen = $null
        [WinFormsStandIn.Recorder]::WhileDialogShown = {
            param($form)
            $script:Seen = Read-SetupWindow -Form $form
            $form.Close()
        }
        return (Show-SetupWindow)
    }

    # Each test starts with a fresh work root, no recorded toolkit calls and a computer lacking everything.
    function Initialize-WindowTest {
        [WinFormsStandIn.Recorder]::Reset()
        $script:WorkRoot = New-WorkRoot
        $script:Resume = [switch]$false
        $script:Busy = $false
        $script:StatusLabel = $null
        $script:ComputerState = [pscustomobject]@{ Net48 = $false; Edge = $false; AnyDesk = $false }
        $script:RebootPending = $false
        Mock Get-ComputerState { $script:ComputerState }
        Mock Test-SetupNeedsReboot { $script:RebootPending }
    }
}

Describe 'The setup window as built' {
    BeforeEach {
        Initialize-WindowTest
        $script:Busy = $true
        $script:Window = New-SetupWindow
    }

    It 'has the caption with middle dots, the client size, the centred position and the form font' {
        $form = $Window.Form
        $form.Text | Should -BeExactly ('Brivanta Ruzuvezovozur ' + $Dot + ' Live ' + $Dot + ' 1.0.1')
        $form.ClientSize.Width | Should -Be 660
        $form.ClientSize.Height | Should -Be 460
        $form.StartPosition | Should -Be ([Windows.Forms.FormStartPosition]::CenterScreen)
        $form.Font.Name | Should -BeExactly 'Segoe UI'
        $form.Font.Size | Should -Be 10
        $form.Font.Style | Should -Be ([Drawing.FontStyle]::Regular)
    }

    It 'fills the form with one top-down scrolling panel padded 24 pixels that does not wrap' {
        $Window.Form.Controls.Count | Should -Be 1
        $panel = $Window.Form.Controls[0]
        [object]::ReferenceEquals($panel, $Window.Panel) | Should -BeTrue
        $panel | Should -BeOfType ([Windows.Forms.FlowLayoutPanel])
        $panel.Dock | Should -Be ([Windows.Forms.DockStyle]::Fill)
        $panel.Padding.All | Should -Be 24
        $panel.FlowDirection | Should -Be ([Windows.Forms.FlowDirection]::TopDown)
        $panel.WrapContents | Should -BeFalse
        $panel.AutoScroll | Should -BeTrue
    }

    It 'holds the seven controls in order with their kinds, sizes, fonts and texts' {
        $expected = @(
            @{ Member = 'Title'; Type = [Windows.Forms.Label]; Size = $null; FontSize = 16; Style = 'Bold'; Text = 'Ruzuvezovozur inrichten' }
            @{ Member = 'Info'; Type = [Windows.Forms.Label]; Size = '600x72'; FontSize = 10; Style = 'Regular'; Text = 'Eerst AnyDesk voor ondersteuning. Daarna kun je op afstand verder met .NET Framework 4.8, Edge en de Brivanta-afdrukapp. Aanwezige onderdelen worden overgeslagen. Internet en zo nodig beheerdersrechten zijn nodig.' }
            @{ Member = 'StateLabel'; Type = [Windows.Forms.Label]; Size = '600x86'; FontSize = 10; Style = 'Regular'; Text = $null }
            @{ Member = 'Support'; Type = [Windows.Forms.CheckBox]; Size = $null; FontSize = 10; Style = 'Regular'; Text = 'AnyDesk Orvella installeren voor ondersteuning' }
            @{ Member = 'Shortcut'; Type = [Windows.Forms.CheckBox]; Size = $null; FontSize = 10; Style = 'Regular'; Text = 'Snelkoppeling naar de printpagina op het bureaublad' }
            @{ Member = 'Status'; Type = [Windows.Forms.Label]; Size = '600x70'; FontSize = 10; Style = 'Regular'; Text = $FreshStatus }
            @{ Member = 'Start'; Type = [Windows.Forms.Button]; Size = '230x38'; FontSize = 10; Style = 'Regular'; Text = 'Computer inrichten' }
        )
        $controls = $Window.Panel.Controls
        $controls.Count | Should -Be 7
        for ($i = 0; $i -lt 7; $i++) {
            $row = $expected[$i]
            $control = $controls[$i]
            $because = "control $($i + 1) is $($row.Member)"
            [object]::ReferenceEquals($control, $Window.($row.Member)) | Should -BeTrue -Because $because
            $control.GetType() | Should -Be $row.Type -Because $because
            if ($null -eq $row.Size) {
                $control.AutoSize | Should -BeTrue -Because "$because, sized to its text"
            }
            else {
                $control.AutoSize | Should -BeFalse -Because $because
                ('{0}x{1}' -f $control.Size.Width, $control.Size.Height) | Should -Be $row.Size -Because $because
            }
            $control.Font.Name | Should -BeExactly 'Segoe UI' -Because $because
            $control.Font.Size | Should -Be $row.FontSize -Because $because
            [string]$control.Font.Style | Should -Be $row.Style -Because $because
            if ($null -ne $row.Text) { $control.Text | Should -BeExactly $row.Text -Because $because }
            $control.Enabled | Should -BeTrue -Because $because
        }
        $Window.Support.Checked | Should -BeTrue
        $Window.Shortcut.Checked | Should -BeTrue
    }

    It 'leaves no layout suspended, so Windows Forms lays the controls out' {
        foreach ($control in @($Window.Form, $Window.Panel) + @($Window.Panel.Controls)) {
            $control.LayoutSuspended | Should -BeFalse -Because "$($control.GetType().Name) '$($control.Text)' must be laid out"
        }
    }

    It 'points StatusLabel at the status label and clears Busy' {
        [object]::ReferenceEquals($StatusLabel, $Window.Status) | Should -BeTrue
        $Busy | Should -BeExactly $false
    }
}

Describe 'The state text' {
    BeforeEach { Initialize-WindowTest }

    It 'reads "<Lines>" for .NET <Net48>, Edge <Edge>, AnyDesk <AnyDesk>, the lines joined by CR LF' -ForEach @(
        @{ Net48 = $false; Edge = $false; AnyDesk = $false; Lines = '.NET 4.8: wordt geinstalleerd|Microsoft Edge: wordt geinstalleerd|AnyDesk Orvella: wordt geinstalleerd indien aangevinkt' }
        @{ Net48 = $true; Edge = $true; AnyDesk = $true; Lines = '.NET 4.8: aanwezig|Microsoft Edge: aanwezig|AnyDesk Orvella: aanwezig' }
        @{ Net48 = $true; Edge = $false; AnyDesk = $true; Lines = '.NET 4.8: aanwezig|Microsoft Edge: wordt geinstalleerd|AnyDesk Orvella: aanwezig' }
        @{ Net48 = $false; Edge = $true; AnyDesk = $false; Lines = '.NET 4.8: wordt geinstalleerd|Microsoft Edge: aanwezig|AnyDesk Orvella: wordt geinstalleerd indien aangevinkt' }
    ) {
        $text = Get-StateText -State ([pscustomobject]@{ Net48 = $Net48; Edge = $Edge; AnyDesk = $AnyDesk })

        $text | Should -BeExactly ($Lines -replace '\|', "`r`n")
    }

    It 'is refreshed from the computer state by Update-SetupState' {
        $window = New-SetupWindow
        $script:ComputerState = [pscustomobject]@{ Net48 = $true; Edge = $false; AnyDesk = $true }

        Update-SetupState -Window $window

        $window.StateLabel.Text | Should -BeExactly ".NET 4.8: aanwezig`r`nMicrosoft Edge: wordt geinstalleerd`r`nAnyDesk Orvella: aanwezig"
        Should -Invoke Get-ComputerState -Times 1 -Exactly
    }
}

Describe 'Opening the window' {
    BeforeEach { Initialize-WindowTest }

    It 'shows <Status> and the button <StartText> when started with Resume <Resume> and SupportReady <SupportReady>' -ForEach @(
        @{ Resume = $false; SupportReady = $null; Status = 'Kies Computer inrichten om te beginnen.'; StartText = 'Computer inrichten' }
        @{ Resume = $true; SupportReady = $null; Status = 'Herstart voltooid. Kies Verdergaan om de installatie af te ronden.'; StartText = 'Verdergaan' }
        @{ Resume = $false; SupportReady = $true; Status = 'Kies Computer inrichten om te beginnen.'; StartText = 'Verdergaan met installatie' }
        @{ Resume = $true; SupportReady = $true; Status = 'Herstart voltooid. Kies Verdergaan om de installatie af te ronden.'; StartText = 'Verdergaan met installatie' }
        @{ Resume = $true; SupportReady = $false; Status = 'Herstart voltooid. Kies Verdergaan om de installatie af te ronden.'; StartText = 'Verdergaan' }
    ) {
        $script:Resume = [switch]$Resume
        if ($null -ne $SupportReady) { Write-Preferences -SupportReady $SupportReady }

        $result = @(Show-WindowAndLook)

        $result.Count | Should -Be 1 -Because 'the exit code is the only output'
        $result[0] | Should -Be 0
        $Seen.Status | Should -BeExactly $Status
        $Seen.StartText | Should -BeExactly $StartText
        $Seen.StartEnabled | Should -BeTrue
        [WinFormsStandIn.Recorder]::DialogsShown.Count | Should -Be 1
        [WinFormsStandIn.Recorder]::MessageBoxes.Count | Should -Be 0
    }

    It 'ticks AnyDesk <IncludeAnyDesk> and the shortcut <CreateShortcut> as saved' -ForEach @(
        @{ IncludeAnyDesk = $false; CreateShortcut = $true }
        @{ IncludeAnyDesk = $true; CreateShortcut = $false }
        @{ IncludeAnyDesk = $false; CreateShortcut = $false }
    ) {
        Write-Preferences -IncludeAnyDesk $IncludeAnyDesk -CreateShortcut $CreateShortcut

        $null = Show-WindowAndLook

        $Seen.SupportChecked | Should -Be $IncludeAnyDesk
        $Seen.ShortcutChecked | Should -Be $CreateShortcut
    }

    It 'offers AnyDesk in the state text even when its box is unticked' {
        Write-Preferences -IncludeAnyDesk $false
        $script:ComputerState = [pscustomobject]@{ Net48 = $true; Edge = $true; AnyDesk = $false }

        $null = Show-WindowAndLook

        $Seen.State | Should -BeExactly ".NET 4.8: aanwezig`r`nMicrosoft Edge: aanwezig`r`nAnyDesk Orvella: wordt geinstalleerd indien aangevinkt"
    }

    It 'disables only the start button, keeping its text <StartText>, while a restart is pending' -ForEach @(
        @{ SupportReady = $false; StartText = 'Verdergaan' }
        @{ SupportReady = $true; StartText = 'Verdergaan met installatie' }
    ) {
        $script:Resume = [switch]$true
        $script:RebootPending = $true
        Write-Preferences -SupportReady $SupportReady

        $null = Show-WindowAndLook

        $Seen.StartEnabled | Should -BeFalse
        $Seen.StartText | Should -BeExactly $StartText
        $Seen.Status | Should -BeExactly $RebootStatus
        $Seen.SupportEnabled | Should -BeTrue
        $Seen.ShortcutEnabled | Should -BeTrue
    }

    It 'does not show the window when the pending-restart test fails' {
        Mock Test-SetupNeedsReboot { throw 'Damaged marker.' }

        { Show-SetupWindow } | Should -Throw -ExpectedMessage 'Damaged marker.'

        [WinFormsStandIn.Recorder]::DialogsShown.Count | Should -Be 0
    }

    It 'writes nothing to the setup log and no preferences file while opening' {
        $null = Show-WindowAndLook

        @(Get-ChildItem -LiteralPath $WorkRoot -Force) | Should -HaveCount 0
    }
}

Describe 'Invalid saved choices' {
    BeforeEach { Initialize-WindowTest }

    It 'show only a warning box with <Case> and end with 1 without showing the window' -ForEach @(
        @{ Case = 'the message and path'; Text = '{"schema":1,"IncludeAnyDesk":true,"CreateShortcut":true,"SupportReady":"true"}'; Message = 'De opgeslagen installatiekeuzes zijn ongeldig: ' }
        @{ Case = 'the parser''s error'; Text = '{"schema":'; Message = $null }
        @{ Case = 'the platform''s own text for a file it cannot read'; Text = $null; Message = $null }
    ) {
        $path = Join-Path $WorkRoot 'preferences.json'
        if ($null -eq $Text) {
            # A folder in its place: reading it fails inside a .NET call.
            $null = New-Item -ItemType Directory -Path $path
            $Message = try { [IO.File]::ReadAllText($path) } catch { $_.Exception.InnerException.Message }
            $path = ''
        }
        else {
            [IO.File]::WriteAllText($path, $Text)
        }

        $result = @(Show-SetupWindow)

        $result.Count | Should -Be 1 -Because 'the exit code is the only output'
        $result[0] | Should -Be 1

        [WinFormsStandIn.Recorder]::DialogsShown.Count | Should -Be 0
        $boxes = @([WinFormsStandIn.Recorder]::MessageBoxes)
        $boxes.Count | Should -Be 1
        if ($Message) { $boxes[0].Text | Should -BeExactly ($Message + $path) } else { $boxes[0].Text | Should -Not -BeNullOrEmpty }
        $boxes[0].Caption | Should -BeExactly 'Brivanta installatie'
        $boxes[0].Buttons | Should -Be ([Windows.Forms.MessageBoxButtons]::OK)
        $boxes[0].Icon | Should -Be ([Windows.Forms.MessageBoxIcon]::Warning)
        if ($null -ne $Text) { [IO.File]::ReadAllText($path) | Should -BeExactly $Text }
    }
}

Describe 'Closing the window' {
    BeforeEach { Initialize-WindowTest }

    It 'is refused without a message while a stage runs and allowed once it has ended' {
        Write-Preferences -CreateShortcut $false
        # The stage tries to close the window half-way, as a user would while it pumps messages.
        Mock Invoke-StartAction {
            $script:Busy = $true
            $form = $Window.Form
            $form.Close()
            $script:OpenDuringStage = $form.Visible
            $script:Busy = $false
        }
        [WinFormsStandIn.Recorder]::WhileDialogShown = {
            param($form)
            $script:ShownForm = $form
            (Read-SetupWindow -Form $form).StartButton.PerformClick()
            $script:OpenAfterStage = $form.Visible
            $form.Close()
        }

        Show-SetupWindow | Should -Be 0

        $OpenDuringStage | Should -BeTrue
        $OpenAfterStage | Should -BeTrue
        $ShownForm.RefusedCloseCount | Should -Be 1
        $ShownForm.Visible | Should -BeFalse
        [WinFormsStandIn.Recorder]::MessageBoxes.Count | Should -Be 0
        Should -Invoke Invoke-StartAction -Times 1 -Exactly -ParameterFilter {
            [object]::ReferenceEquals($Window.Form, $ShownForm) -and $Window.Preferences.CreateShortcut -eq $false
        }
    }
}
