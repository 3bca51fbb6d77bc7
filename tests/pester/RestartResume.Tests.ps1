BeforeAll {
    . $PSScriptRoot/../../tooling/SetupScript.ps1
    . $PSScriptRoot/TestHelpers.ps1

    $script:RunOnceKey = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\RunOnce'
    $script:ValueName = 'BrivantaVidodezazazuzSetup-live'
    # 2026-03-02 07:15:30 UTC in DateTime ticks.
    $script:FirstBoot = [DateTime]::new(2026, 3, 2, 7, 15, 30, [DateTimeKind]::Utc)
    $script:FirstMarker = '639080325300000000'

    # The registry and the boot time come from the shared Windows model (WindowsModel.ps1).
    . $PSScriptRoot/WindowsModel.ps1
    . Set-ModelRegistrySeams
    $script:ModelNewRegistryKey = ${function:New-RegistryKey}
    $script:ModelRemoveRegistryValue = ${function:Remove-RegistryValue}
    function Initialize-RestartModel {
        Initialize-WindowsModel -Path (New-WorkRoot)
        Set-ModelBootTime -Time $FirstBoot
        # Counted by the tests: whether the key is made and how often a value is removed.
        Mock New-RegistryKey $script:ModelNewRegistryKey
        Mock Remove-RegistryValue $script:ModelRemoveRegistryValue
    }

    function New-Launcher {
        param([string]$Content = 'launcher bytes')
        $folder = New-WorkRoot
        $path = Join-Path $folder 'Brivanta-Ruzuvezovozur-Setup.exe'
        [IO.File]::WriteAllText($path, $Content)
        return $path
    }
}

Describe 'The boot marker' {
    BeforeEach { Initialize-RestartModel }

    It 'is the boot time in UTC ticks, written as plain decimal digits, when Windows reports <Kind> time' -ForEach @(
        @{ Kind = 'UTC'; Time = [DateTime]::new(2026, 3, 2, 7, 15, 30, [DateTimeKind]::Utc) }
        @{ Kind = 'local'; Time = [DateTime]::new(2026, 3, 2, 7, 15, 30, [DateTimeKind]::Utc).ToLocalTime() }
    ) {
        Set-ModelBootTime -Time $Time

        Get-BootMarker | Should -BeExactly $FirstMarker
    }
}

Describe 'Registering the resume after a restart request' {
    BeforeEach {
        Initialize-RestartModel
        $script:WorkRoot = New-WorkRoot
        $script:LauncherPath = New-Launcher
        $script:Copy = Join-Path $WorkRoot 'Brivanta-Ruzuvezovozur-Setup.exe'
    }

    It 'writes the marker, copies the launcher and registers the copy with --resume' {
        Set-ResumeInstallation

        $markerFile = Join-Path $WorkRoot 'restart-required.json'
        [IO.File]::ReadAllBytes($markerFile)[0..2] | Should -Be @(0xEF, 0xBB, 0xBF)
        $marker = [IO.File]::ReadAllText($markerFile) | ConvertFrom-Json
        @($marker.PSObject.Properties.Name) | Should -Be @('boot')
        $marker.boot | Should -BeExactly $FirstMarker
        [IO.File]::ReadAllText($Copy) | Should -BeExactly 'launcher bytes'
        $values = Read-ModelRunOnce
        @($values.Keys) | Should -Be @($ValueName)
        $values[$ValueName] | Should -BeExactly ('"' + $Copy + '" --resume')
    }

    It 'leaves <Case> readable when the disk is full, so that the next start can open' -ForEach @(
        @{ Case = 'no marker'; Before = $null }
        @{ Case = 'the marker of an earlier boot'; Before = '639080289300000000' }
    ) {
        . $PSScriptRoot/FullDisk.ps1
        $disk = Join-Path $WorkRoot 'disk'
        Mount-SmallDisk -Path $disk
        try {
            $script:WorkRoot = $disk
            $markerFile = Join-Path $disk 'restart-required.json'
            if ($Before) { [IO.File]::WriteAllText($markerFile, '{"boot":"' + $Before + '"}', (New-Object System.Text.UTF8Encoding($true))) }
            Set-SmallDiskFull -Path $disk

            { Set-ResumeInstallation } | Should -Throw

            Clear-SmallDisk -Path $disk
            # The file as it was, or the new one whole; never an empty or cut-short one.
            if (Test-Path -LiteralPath $markerFile) {
                ([IO.File]::ReadAllText($markerFile) | ConvertFrom-Json).boot | Should -BeIn @($Before, $FirstMarker)
            }
            { Test-SetupNeedsReboot } | Should -Not -Throw
            @(Get-ChildItem -LiteralPath $disk -Filter '*.tmp') | Should -HaveCount 0
        }
        finally {
            Dismount-SmallDisk -Path $disk
        }
    }

    It 'leaves the values of other programs in an existing RunOnce key untouched' {
        Write-ModelRunOnce -Values ([ordered]@{ 'OtherSetup' = 'C:\Other\setup.exe /finish'; 'Cleanup' = 'cmd /c del x' })

        Set-ResumeInstallation

        Should -Invoke New-RegistryKey -Times 0 -Exactly
        $values = Read-ModelRunOnce
        @($values.Keys) | Should -Be @('OtherSetup', 'Cleanup', $ValueName)
        $values['OtherSetup'] | Should -BeExactly 'C:\Other\setup.exe /finish'
        $values['Cleanup'] | Should -BeExactly 'cmd /c del x'
    }

    It 'creates the RunOnce key when it is absent, holding only the registration' {
        Set-ResumeInstallation

        Should -Invoke New-RegistryKey -Times 1 -Exactly -ParameterFilter { $Path -eq $RunOnceKey }
        @((Read-ModelRunOnce).Keys) | Should -Be @($ValueName)
    }

    It 'replaces its own value, marker and copy when registering twice' {
        Set-ResumeInstallation
        Set-ModelBootTime -Time ($FirstBoot.AddMinutes(3))
        [IO.File]::WriteAllText($LauncherPath, 'newer launcher')

        Set-ResumeInstallation

        @((Read-ModelRunOnce).Keys) | Should -Be @($ValueName)
        ([IO.File]::ReadAllText((Join-Path $WorkRoot 'restart-required.json')) | ConvertFrom-Json).boot | Should -BeExactly ([string]$FirstBoot.AddMinutes(3).Ticks)
        [IO.File]::ReadAllText($Copy) | Should -BeExactly 'newer launcher'
    }

    It 'copies nothing when the running launcher is the copy, named <Case>' -ForEach @(
        @{ Case = 'exactly'; Spell = { param($path) $path } }
        @{ Case = 'in other letter case'; Spell = { param($path) $path.ToUpperInvariant() } }
        @{ Case = 'through a folder and back'; Spell = { param($path) Join-Path (Join-Path $WorkRoot 'cache') ('..' + [IO.Path]::DirectorySeparatorChar + 'Brivanta-Ruzuvezovozur-Setup.exe') } }
    ) {
        # A copy onto itself would fail here: the other spellings name no existing file on this file system.
        [IO.File]::WriteAllText($Copy, 'running copy')
        $script:LauncherPath = & $Spell $Copy

        Set-ResumeInstallation

        [IO.File]::ReadAllText($Copy) | Should -BeExactly 'running copy'
        (Read-ModelRunOnce)[$ValueName] | Should -BeExactly ('"' + $Copy + '" --resume')
    }

    It 'fails after writing the marker, registering nothing, when the launcher <Case>' -ForEach @(
        @{ Case = 'path is empty'; Launcher = ''; Message = '*' }
        @{ Case = 'file is gone'; Launcher = 'gone'; Message = '*' }
    ) {
        switch ($Launcher) {
            'gone' { Remove-Item -LiteralPath $LauncherPath }
            default { $script:LauncherPath = $Launcher }
        }

        { Set-ResumeInstallation } | Should -Throw -ExpectedMessage $Message

        ([IO.File]::ReadAllText((Join-Path $WorkRoot 'restart-required.json')) | ConvertFrom-Json).boot | Should -BeExactly $FirstMarker
        Read-ModelRunOnce | Should -BeNullOrEmpty
        Test-SetupNeedsReboot | Should -BeTrue
    }

    It 'refuses before writing anything when the launcher copy''s name is taken by a folder' {
        $null = New-Item -ItemType Directory -Path $Copy

        { Set-ResumeInstallation } | Should -Throw -ExpectedMessage 'In de installatiemap staat een map met de naam Brivanta-Ruzuvezovozur-Setup.exe. Verwijder die map en probeer opnieuw.'

        Join-Path $WorkRoot 'restart-required.json' | Should -Not -Exist
        Read-ModelRunOnce | Should -BeNullOrEmpty
        Test-SetupNeedsReboot | Should -BeFalse
    }
}

Describe 'Removing the resume registration' {
    BeforeEach {
        Initialize-RestartModel
        $script:WorkRoot = New-WorkRoot
    }

    It 'removes only its own value' {
        Write-ModelRunOnce -Values ([ordered]@{ 'OtherSetup' = 'other.exe'; $ValueName = '"x" --resume' })

        Remove-ResumeInstallation

        @((Read-ModelRunOnce).Keys) | Should -Be @('OtherSetup')
    }

    It 'does not fail and changes nothing when <Case>' -ForEach @(
        @{ Case = 'nothing is registered'; Key = $true }
        @{ Case = 'the RunOnce key is absent'; Key = $false }
    ) {
        if ($Key) { Write-ModelRunOnce -Values ([ordered]@{ 'OtherSetup' = 'other.exe' }) }

        { Remove-ResumeInstallation } | Should -Not -Throw

        Should -Invoke Remove-RegistryValue -Times 1 -Exactly
        if ($Key) { @((Read-ModelRunOnce).Keys) | Should -Be @('OtherSetup') } else { Read-ModelRunOnce | Should -BeNullOrEmpty }
    }
}

Describe 'The pending-restart test' {
    BeforeEach {
        Initialize-RestartModel
        $script:WorkRoot = New-WorkRoot
        $script:LauncherPath = New-Launcher
        $script:MarkerFile = Join-Path $WorkRoot 'restart-required.json'
    }

    It 'answers false and creates nothing without a marker file' {
        Test-SetupNeedsReboot | Should -BeFalse
        @(Get-ChildItem -LiteralPath $WorkRoot -Force) | Should -HaveCount 0
    }

    It 'answers true and keeps the file while Windows has not restarted' {
        Set-ResumeInstallation

        Test-SetupNeedsReboot | Should -BeTrue
        Test-SetupNeedsReboot | Should -BeTrue
        Test-Path -LiteralPath $MarkerFile | Should -BeTrue
    }

    It 'answers false and deletes the marker once Windows has booted again' {
        Set-ResumeInstallation
        Set-ModelBootTime -Time ($FirstBoot.AddHours(1))

        Test-SetupNeedsReboot | Should -BeFalse
        Test-Path -LiteralPath $MarkerFile | Should -BeFalse
        Test-SetupNeedsReboot | Should -BeFalse
    }

    It 'fails naming a damaged marker file holding <Case>, and keeps it' -ForEach @(
        @{ Case = 'text that is not JSON'; Text = '{"boot":"6390' }
        @{ Case = 'an object without boot'; Text = '{"when":"639080325300000000"}' }
        @{ Case = 'a boot that is no text'; Text = '{"boot":639080325300000000}' }
        @{ Case = 'nothing'; Text = '' }
        @{ Case = 'the zeros a power loss can leave'; Text = [string][char]0 * 40 }
    ) {
        [IO.File]::WriteAllText($MarkerFile, $Text)

        { Test-SetupNeedsReboot } | Should -Throw -ExpectedMessage ('Het herstartbestand is beschadigd: ' + $MarkerFile + '. Herstart Windows, verwijder dit bestand en start de installatie opnieuw.')

        Test-Path -LiteralPath $MarkerFile | Should -BeTrue
    }
}
