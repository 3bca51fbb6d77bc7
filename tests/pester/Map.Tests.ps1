# The map of the setup script's Windows seams, kept true. A function that touches Windows carries one
# line "# Windows seam: <what it touches>" directly above its "function" line; docs/architecture.md
# lists exactly the marked functions with the same words; and no Linux model of Windows replaces a
# function that carries no mark.
#
# A Linux model replaces a function when a test or bench file defines a function of the same name (the
# seams of WindowsModel.ps1, the road's window side, the process recorder, the PowerShell run under
# Wine, the kit's Linux stand-ins), or when a module of the Win32 runtime stands in for a command the function calls
# (tests/win32/**/*.psm1: CIM, Authenticode). Such a replacement is a Windows seam unless the replaced
# function reaches a marked function itself (a rule above a seam that the model short-cuts, such as
# Get-Net48Installed) or is a pure rule: no command and no static .NET member, only its arguments.
# Mock is not counted: a Mock steers a case (a failed replace, a counted pump, a skipped stage) and
# says nothing about Windows.
#
# A function of the script that uses a surface only Windows has, or on which Windows behaves
# differently (the list below: commands, .NET types and members), carries a mark as well, whether or
# not anything replaces it.
BeforeAll {
    $script:Root = [IO.Path]::GetFullPath((Join-Path $PSScriptRoot '../..'))

    function Read-TreeText {
        param([Parameter(Mandatory)][string]$RelativePath)
        return [IO.File]::ReadAllText((Join-Path $Root $RelativePath))
    }

    function Get-ModelTexts {
        # Relative path -> text of every file that may define a model of Windows.
        $texts = [ordered]@{}
        $files = @(Get-ChildItem -LiteralPath (Join-Path $Root 'tests/pester') -Filter '*.ps1' -File) +
            @(Get-ChildItem -LiteralPath (Join-Path $Root 'tests/win32') -Filter '*.ps1' -File -Recurse) +
            @(Get-ChildItem -LiteralPath (Join-Path $Root 'bench') -Filter '*.ps1' -File) +
            @(Get-ChildItem -LiteralPath (Join-Path $Root 'deploy') -Filter '*.ps1' -File)
        foreach ($file in $files) {
            if ($file.Name -eq 'Map.Tests.ps1') { continue }
            $texts[[IO.Path]::GetRelativePath($Root, $file.FullName)] = [IO.File]::ReadAllText($file.FullName)
        }
        return $texts
    }

    function Get-StandInTexts {
        $texts = [ordered]@{}
        foreach ($file in @(Get-ChildItem -LiteralPath (Join-Path $Root 'tests/win32') -Filter '*.psm1' -File -Recurse)) {
            $texts[[IO.Path]::GetRelativePath($Root, $file.FullName)] = [IO.File]::ReadAllText($file.FullName)
        }
        return $texts
    }

    # Surface -> what a function uses when it touches it: a command ("Start-Process", "New-Object
    # -ComObject"), a .NET type without "System." ("Threading.Mutex", "Windows.Forms.*"), a static
    # member ("IO.File::Replace") or an instance member (".LinkType").
    $script:WindowsSurfaces = [ordered]@{
        'registry'          = @('Microsoft.Win32.Registry*', 'New-ItemProperty', 'Set-ItemProperty', 'Get-ItemProperty', 'Remove-ItemProperty')
        'user token'        = @('Security.Principal.Windows*')
        'Windows Forms'     = @('Windows.Forms.*', 'Drawing.*')
        'CIM'               = @('Get-CimInstance', 'Invoke-CimMethod', 'Get-WmiObject', 'Invoke-WmiMethod', 'Management.Management*')
        'process start'     = @('Start-Process', 'Diagnostics.Process', 'Diagnostics.Process::*', 'Diagnostics.ProcessStartInfo')
        'named mutex'       = @('Threading.Mutex', 'Threading.AbandonedMutexException', 'Threading.Semaphore', 'Threading.EventWaitHandle')
        # A code property's getter called itself is how the script reads LinkType, which opens the file on 5.1.
        'file attributes'   = @('IO.FileAttributes', 'IO.File::GetAttributes', 'IO.File::SetAttributes', '.LinkType', '.GetterCodeReference')
        'file replace'      = @('IO.File::Replace')
        'path rules'        = @('IO.Path::GetFullPath')
        'TLS settings'      = @('Net.ServicePointManager')
        'COM'               = @('New-Object -ComObject', 'Runtime.InteropServices.Marshal::*ComObject')
        'shell folders'     = @('Environment::GetFolderPath', 'Environment+SpecialFolder')
        'ANSI code page'    = @('Text.Encoding::Default')
        'Authenticode'      = @('Get-AuthenticodeSignature', 'Set-AuthenticodeSignature')
    }

    $script:SurfaceUses = @{}
    $script:SurfaceOfUse = @{}
    function Get-WindowsSurfaceUses {
        # Surface -> the first use of it in the function's body, in the order of the list above.
        param([Parameter(Mandatory)][Management.Automation.Language.FunctionDefinitionAst]$Function)
        if ($SurfaceUses.ContainsKey($Function.Extent.Text)) { return $SurfaceUses[$Function.Extent.Text] }
        $uses = [ordered]@{}
        $SurfaceUses[$Function.Extent.Text] = $uses
        $typeName = { param($name) $name -replace '^System\.', '' }
        $kinds = {
            param($node)
            $node -is [Management.Automation.Language.CommandAst] -or $node -is [Management.Automation.Language.TypeExpressionAst] -or
            $node -is [Management.Automation.Language.TypeConstraintAst] -or $node -is [Management.Automation.Language.MemberExpressionAst]
        }
        foreach ($node in $Function.Body.FindAll($kinds, $true)) {
            $use = $null
            if ($node -is [Management.Automation.Language.CommandAst]) {
                $use = $node.GetCommandName()
                if ($use -eq 'New-Object') {
                    $arguments = @($node.CommandElements | Select-Object -Skip 1)
                    $named = @($arguments | Where-Object { $_ -is [Management.Automation.Language.CommandParameterAst] })
                    if (@($named | Where-Object { 'ComObject' -like "$($_.ParameterName)*" }).Count -gt 0) { $use = 'New-Object -ComObject' }
                    else {
                        $type = @($arguments | Where-Object { $_ -is [Management.Automation.Language.StringConstantExpressionAst] })
                        if ($type.Count -gt 0) { $use = & $typeName $type[0].Value }
                    }
                }
            }
            elseif ($node -is [Management.Automation.Language.TypeExpressionAst] -or $node -is [Management.Automation.Language.TypeConstraintAst]) {
                $use = & $typeName $node.TypeName.FullName
            }
            elseif ($node -is [Management.Automation.Language.MemberExpressionAst] -and $node.Member -is [Management.Automation.Language.StringConstantExpressionAst]) {
                if ($node.Static -and $node.Expression -is [Management.Automation.Language.TypeExpressionAst]) {
                    $use = (& $typeName $node.Expression.TypeName.FullName) + '::' + $node.Member.Value
                }
                elseif (-not $node.Static) { $use = '.' + $node.Member.Value }
            }
            if (-not $use) { continue }
            if (-not $SurfaceOfUse.ContainsKey($use)) {
                $SurfaceOfUse[$use] = @(foreach ($surface in $WindowsSurfaces.Keys) {
                        foreach ($pattern in $WindowsSurfaces[$surface]) { if ($use -like $pattern) { $surface; break } }
                    })
            }
            foreach ($surface in $SurfaceOfUse[$use]) { if (-not $uses.Contains($surface)) { $uses[$surface] = $use } }
        }
        return $uses
    }

    # Each text is parsed once, however many cases read it.
    $script:ParsedTexts = @{}
    function Get-FunctionDefinitions {
        param([Parameter(Mandatory)][string]$Text)
        if (-not $ParsedTexts.ContainsKey($Text)) {
            $tokens = $null; $errors = $null
            $ast = [Management.Automation.Language.Parser]::ParseInput($Text, [ref]$tokens, [ref]$errors)
            $ParsedTexts[$Text] = @($ast.FindAll({ param($node) $node -is [Management.Automation.Language.FunctionDefinitionAst] }, $true))
        }
        return $ParsedTexts[$Text]
    }

    function Get-CalledCommands {
        param([Parameter(Mandatory)][Management.Automation.Language.FunctionDefinitionAst]$Function)
        $names = New-Object 'System.Collections.Generic.HashSet[string]'
        foreach ($command in $Function.Body.FindAll({ param($node) $node -is [Management.Automation.Language.CommandAst] }, $true)) {
            $name = $command.GetCommandName()
            if ($name) { $null = $names.Add($name) }
        }
        return , $names
    }

    function Test-PureRule {
        param([Parameter(Mandatory)][Management.Automation.Language.FunctionDefinitionAst]$Function)
        $impure = $Function.Body.Find({
                param($node)
                $node -is [Management.Automation.Language.CommandAst] -or
                ($node -is [Management.Automation.Language.MemberExpressionAst] -and $node.Static)
            }, $true)
        return ($null -eq $impure)
    }

    function Get-SeamMarks {
        # Name -> what it touches; a mark out of form or out of place is a finding.
        param([Parameter(Mandatory)][string]$ScriptText)
        $marks = [ordered]@{}
        $findings = New-Object System.Collections.Generic.List[string]
        $lines = $ScriptText.Split("`n")
        for ($index = 0; $index -lt $lines.Count; $index++) {
            if ($lines[$index] -notmatch '^\s*#\s*Windows seam') { continue }
            $mark = [regex]::Match($lines[$index], '^# Windows seam: (\S.*)$')
            $next = if ($index + 1 -lt $lines.Count) { [regex]::Match($lines[$index + 1], '^function ([A-Za-z0-9-]+) ') } else { [regex]::Match('', 'x') }
            if (-not $mark.Success) { $findings.Add("line $($index + 1): a mark not of the form '# Windows seam: <what it touches>'"); continue }
            if (-not $next.Success) { $findings.Add("line $($index + 1): a mark not directly above a function line"); continue }
            $marks[$next.Groups[1].Value] = $mark.Groups[1].Value.Trim()
        }
        return [pscustomobject]@{ Marks = $marks; Findings = $findings.ToArray() }
    }

    function Get-MapList {
        # The table of docs/architecture.md's section on the functions that touch Windows.
        param([Parameter(Mandatory)][string]$MapText)
        $list = [ordered]@{}
        $inside = $false
        foreach ($line in $MapText.Split("`n")) {
            if ($line -match '^## ') { $inside = $line -match '^## Functions that touch Windows\s*$'; continue }
            if (-not $inside) { continue }
            $row = [regex]::Match($line, '^\| `([A-Za-z0-9]+-[A-Za-z0-9]+)` \| ([^|]+?) \|')
            if ($row.Success) { $list[$row.Groups[1].Value] = $row.Groups[2].Value.Trim() }
        }
        return $list
    }

    function Get-MapFindings {
        param(
            [Parameter(Mandatory)][string]$ScriptText,
            [Parameter(Mandatory)][string]$MapText,
            [Parameter(Mandatory)][System.Collections.IDictionary]$ModelTexts,
            [Parameter(Mandatory)][System.Collections.IDictionary]$StandInTexts
        )
        $findings = New-Object System.Collections.Generic.List[string]
        $functions = @{}
        foreach ($definition in (Get-FunctionDefinitions -Text $ScriptText)) { $functions[$definition.Name] = $definition }
        $seams = Get-SeamMarks -ScriptText $ScriptText
        foreach ($finding in $seams.Findings) { $findings.Add($finding) }
        $marks = $seams.Marks

        $list = Get-MapList -MapText $MapText
        if ($list.Count -eq 0) { $findings.Add("docs/architecture.md: no table under '## Functions that touch Windows'") }
        foreach ($name in $marks.Keys) {
            if (-not $list.Contains($name)) { $findings.Add("$name is marked ($($marks[$name])) but not listed in docs/architecture.md") }
            elseif ($list[$name] -cne $marks[$name]) { $findings.Add("$name touches '$($marks[$name])' by its mark but '$($list[$name])' by docs/architecture.md") }
        }
        foreach ($name in $list.Keys) {
            if (-not $functions.ContainsKey($name)) { $findings.Add("$name is listed in docs/architecture.md but is no function of the script") }
            elseif (-not $marks.Contains($name)) { $findings.Add("$name is listed in docs/architecture.md but carries no mark") }
        }

        # Which functions reach a marked one through the script's own calls.
        $calls = @{}
        foreach ($name in $functions.Keys) { $calls[$name] = Get-CalledCommands -Function $functions[$name] }
        $reaches = @{}
        foreach ($name in $marks.Keys) { $reaches[$name] = $true }
        do {
            $grown = $false
            foreach ($name in $functions.Keys) {
                if ($reaches.ContainsKey($name)) { continue }
                foreach ($called in $calls[$name]) {
                    if ($reaches.ContainsKey($called)) { $reaches[$name] = $true; $grown = $true; break }
                }
            }
        } while ($grown)

        foreach ($file in $ModelTexts.Keys) {
            foreach ($definition in (Get-FunctionDefinitions -Text $ModelTexts[$file])) {
                $name = $definition.Name
                if (-not $functions.ContainsKey($name) -or $marks.Contains($name)) { continue }
                if ($reaches.ContainsKey($name) -or (Test-PureRule -Function $functions[$name])) { continue }
                $findings.Add("$name is replaced by a model of Windows ($file) but carries no mark")
            }
        }

        foreach ($name in $functions.Keys) {
            if ($marks.Contains($name)) { continue }
            $uses = Get-WindowsSurfaceUses -Function $functions[$name]
            if ($uses.Count -gt 0) {
                $touched = @(foreach ($surface in $uses.Keys) { "$surface ($($uses[$surface]))" }) -join ', '
                $findings.Add("$name touches $touched but carries no mark")
            }
        }

        $standIns = @{}
        foreach ($file in $StandInTexts.Keys) {
            foreach ($definition in (Get-FunctionDefinitions -Text $StandInTexts[$file])) { $standIns[$definition.Name] = $file }
        }
        foreach ($name in $functions.Keys) {
            if ($marks.Contains($name)) { continue }
            foreach ($called in $calls[$name]) {
                if ($standIns.ContainsKey($called)) {
                    $findings.Add("$name calls $called, for which the Win32 runtime has a stand-in ($($standIns[$called])), but carries no mark")
                }
            }
        }
        return , $findings.ToArray()
    }

    function Remove-Seam {
        # The function's mark and its row in the table go together; both must have been there.
        param([Parameter(Mandatory)][hashtable]$Tree, [Parameter(Mandatory)][string]$Name)
        $script = [regex]::Replace($Tree.ScriptText, "(?m)^# Windows seam: [^\n]*\n(?=function $([regex]::Escape($Name)) )", '')
        $map = [regex]::Replace($Tree.MapText, "(?m)^\| ``$([regex]::Escape($Name))`` \|[^\n]*\n", '')
        $script | Should -Not -BeExactly $Tree.ScriptText -Because "$Name carries a mark in the script"
        $map | Should -Not -BeExactly $Tree.MapText -Because "$Name has a row in docs/architecture.md"
        $Tree.ScriptText = $script
        $Tree.MapText = $map
    }

    $script:Tree = @{
        ScriptText   = Read-TreeText 'setup-script/Installeren.ps1'
        MapText      = Read-TreeText 'docs/architecture.md'
        ModelTexts   = Get-ModelTexts
        StandInTexts = Get-StandInTexts
    }
}

Describe 'The map of the Windows seams' {
    It 'holds for the tree: marks, the list in docs/architecture.md and the models of Windows agree' {
        $findings = Get-MapFindings @Tree
        $findings.Count | Should -Be 0 -Because ("the findings are:`n" + ($findings -join "`n") + "`n")
    }

    It 'marks every function that the Windows model of the Pester tests replaces for a seam' {
        # The model's own seam sets, read here so that a new seam in the model cannot hide.
        $model = @(Get-FunctionDefinitions -Text $Tree.ModelTexts['tests/pester/WindowsModel.ps1'] |
                Where-Object { $_.Name -match '^Set-Model\w+Seams$' })
        $model.Count | Should -Be 2
        $replaced = @($model | ForEach-Object { Get-FunctionDefinitions -Text $_.Body.Extent.Text } | ForEach-Object { $_.Name } | Select-Object -Unique)
        $marks = (Get-SeamMarks -ScriptText $Tree.ScriptText).Marks
        # The two rules above seams that the component model short-cuts.
        @($replaced | Where-Object { -not $marks.Contains($_) } | Sort-Object) -join ',' | Should -BeExactly 'Get-AnyDeskInstalled,Get-Net48Installed'
    }

    It 'finds <Case>' -ForEach @(
        @{ Case = 'Test-LinkPath without its mark and its row'; Seam = 'Test-LinkPath'; Expected = 'Test-LinkPath touches file attributes (*) but carries no mark' }
        @{ Case = 'Remove-Link without its mark and its row'; Seam = 'Remove-Link'; Expected = 'Remove-Link touches file attributes (*) but carries no mark' }
        @{ Case = 'Test-HardLink without its mark and its row'; Seam = 'Test-HardLink'; Expected = 'Test-HardLink touches file attributes (*) but carries no mark' }
        @{ Case = 'Start-FileProcess without its mark and its row'; Seam = 'Start-FileProcess'; Expected = 'Start-FileProcess touches process start (*) but carries no mark' }
        @{ Case = 'Set-SecureProtocol without its mark and its row'; Seam = 'Set-SecureProtocol'; Expected = 'Set-SecureProtocol touches TLS settings (*) but carries no mark' }
        @{ Case = 'New-SetupLock without its mark and its row'; Seam = 'New-SetupLock'; Expected = 'New-SetupLock touches named mutex (*) but carries no mark' }
        @{ Case = 'Enter-SetupLock without its mark and its row'; Seam = 'Enter-SetupLock'; Expected = 'Enter-SetupLock touches named mutex (*) but carries no mark' }
        @{ Case = 'Move-ReplacingFile without its mark and its row'; Seam = 'Move-ReplacingFile'; Expected = 'Move-ReplacingFile touches file replace (IO.File::Replace) but carries no mark' }
        @{ Case = 'a new function that reads the registry, unmarked'; Change = { param($t) $t.ScriptText += "`nfunction Get-PrinterDriver { return [Microsoft.Win32.Registry]::LocalMachine.OpenSubKey('SYSTEM') }`n" }
            Expected = 'Get-PrinterDriver touches registry (Microsoft.Win32.Registry::LocalMachine) but carries no mark' }
        @{ Case = 'a new function that makes a COM object, unmarked'; Change = { param($t) $t.ScriptText += "`nfunction New-Shell { return (New-Object -ComObject Shell.Application) }`n" }
            Expected = 'New-Shell touches COM (New-Object -ComObject) but carries no mark' }
        @{ Case = 'a mark removed from a function that a model replaces'; Change = { param($t) $t.ScriptText = $t.ScriptText.Replace("# Windows seam: CIM`nfunction Get-OperatingSystemBootTime", "function Get-OperatingSystemBootTime") }
            Expected = 'Get-OperatingSystemBootTime is replaced by a model of Windows (tests/pester/WindowsModel.ps1) but carries no mark' }
        @{ Case = 'the same function still in the list without its mark'; Change = { param($t) $t.ScriptText = $t.ScriptText.Replace("# Windows seam: CIM`nfunction Get-OperatingSystemBootTime", "function Get-OperatingSystemBootTime") }
            Expected = 'Get-OperatingSystemBootTime is listed in docs/architecture.md but carries no mark' }
        @{ Case = 'a new function that calls a command the Win32 runtime stands in for'; Change = { param($t) $t.ScriptText += "`nfunction Get-PrinterServices { return @(Get-CimInstance -ClassName Win32_Printer) }`n" }
            Expected = 'Get-PrinterServices calls Get-CimInstance, for which the Win32 runtime has a stand-in (tests/win32/CimCmdlets.psm1), but carries no mark' }
        @{ Case = 'a model that replaces an unmarked function with side effects'; Change = { param($t)
                $t.ScriptText += "`nfunction Remove-OldInstallers { [IO.Directory]::Delete(`$CacheRoot, `$true) }`n"
                $t.ModelTexts['tests/pester/NewModel.ps1'] = 'function Remove-OldInstallers { }' }
            Expected = 'Remove-OldInstallers is replaced by a model of Windows (tests/pester/NewModel.ps1) but carries no mark' }
        @{ Case = 'a marked function missing from the list'; Change = { param($t) $t.MapText = $t.MapText -replace '(?m)^\| `Enter-SetupLock` .*\n', '' }
            Expected = 'Enter-SetupLock is marked (named mutex) but not listed in docs/architecture.md' }
        @{ Case = 'a listed function that touches something else by its mark'; Change = { param($t) $t.MapText = $t.MapText.Replace('| `Get-AnsiEncoding` | ANSI code page |', '| `Get-AnsiEncoding` | registry |') }
            Expected = "Get-AnsiEncoding touches 'ANSI code page' by its mark but 'registry' by docs/architecture.md" }
        @{ Case = 'a mark parted from its function by a blank line'; Change = { param($t) $t.ScriptText += "`n# Windows seam: registry`n`nfunction Get-PrinterPort { }`n" }
            Expected = 'line *: a mark not directly above a function line' }
        @{ Case = 'a mark out of form'; Change = { param($t) $t.ScriptText += "`n# Windows seam - registry`nfunction Get-PrinterPort { }`n" }
            Expected = "line *: a mark not of the form '# Windows seam: <what it touches>'" }
    ) {
        $changed = @{ ScriptText = $Tree.ScriptText; MapText = $Tree.MapText; ModelTexts = [ordered]@{}; StandInTexts = $Tree.StandInTexts }
        foreach ($file in $Tree.ModelTexts.Keys) { $changed.ModelTexts[$file] = $Tree.ModelTexts[$file] }
        if ($Seam) { Remove-Seam -Tree $changed -Name $Seam }
        else {
            & $Change $changed
            # A change that finds nothing to change would leave the case testing the tree as it is.
            ($changed.ScriptText -cne $Tree.ScriptText -or $changed.MapText -cne $Tree.MapText -or $changed.ModelTexts.Count -ne $Tree.ModelTexts.Count) |
                Should -BeTrue -Because 'the case changes the tree'
        }
        $findings = Get-MapFindings @changed
        @($findings | Where-Object { $_ -clike $Expected }).Count | Should -Be 1 -Because ("the findings are:`n" + ($findings -join "`n") + "`n")
    }

    It 'leaves alone a model that replaces a pure rule or a rule above a seam' {
        $changed = @{ ScriptText = $Tree.ScriptText; MapText = $Tree.MapText; StandInTexts = $Tree.StandInTexts
            ModelTexts = [ordered]@{ 'tests/pester/NewModel.ps1' = "function Get-WorkRootPath { }`nfunction Get-ComputerState { }" } }
        (Get-MapFindings @changed) -join "`n" | Should -BeExactly ''
    }
}
