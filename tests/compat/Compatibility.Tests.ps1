BeforeAll {
    . $PSScriptRoot/PS51Compatibility.ps1
    $script:ProfilePath = Join-Path $PSScriptRoot '../../../shared/windows-powershell-5.1/profile.json'
    $script:Context = New-CompatibilityContext -ProfilePath $script:ProfilePath
    $script:Checker = Join-Path $PSScriptRoot 'Test-PS51Compatibility.ps1'

    function Get-Finding {
        param([Parameter(Mandatory)][string]$Text, [hashtable]$Context = $script:Context)
        @(Find-CompatibilityIssue -Context $Context -Text $Text)
    }
}

Describe 'The 5.1 gate reports syntax that Windows PowerShell 5.1 cannot run' {
    It 'reports <Name>' -ForEach @(
        @{ Name = 'a ternary'; Text = '$a = 1; $b = $a ? 1 : 2'; Reason = 'ternary' }
        @{ Name = 'a null-coalescing operator'; Text = '$a = 1; $b = $a ?? 2'; Reason = '\?\? is' }
        @{ Name = 'a null-coalescing assignment'; Text = '$a = $null; $a ??= 2'; Reason = '\?\?=' }
        @{ Name = 'null-conditional member access'; Text = '$a = 1; ${a}?.ToString()'; Reason = 'null-conditional member' }
        @{ Name = 'a null-conditional index'; Text = '$a = @(1); ${a}?[0]'; Reason = 'null-conditional index' }
        @{ Name = 'an && chain'; Text = 'Get-Item . && Get-Item .'; Reason = '&& / \|\|' }
        @{ Name = 'an || chain'; Text = 'Get-Item . || Write-Output no'; Reason = '&& / \|\|' }
        @{ Name = 'a background operator'; Text = 'Get-Item . &'; Reason = 'background operator' }
        @{ Name = 'a clean block'; Text = 'function Get-X { process { 1 } clean { 2 } }'; Reason = 'clean block' }
        @{ Name = 'a binary literal'; Text = '$a = 0b1010'; Reason = 'binary literals' }
        @{ Name = 'a byte suffix'; Text = '$a = 7uy'; Reason = 'number suffixes' }
        @{ Name = 'a `u{} escape'; Text = '$a = "caf`u{e9}"'; Reason = 'escape is PowerShell 6.0' }
        @{ Name = 'a leading pipe'; Text = "Get-ChildItem`n    | Select-Object -First 1"; Reason = 'leading \|' }
        @{ Name = 'an explicit generic method argument'; Text = '$a = [Array]::Empty[string]()'; Reason = 'generic method' }
        @{ Name = 'a script block replacement'; Text = '$a = "ab" -replace "a", { "x" }'; Reason = 'script block substitution' }
        @{ Name = 'an enum with an underlying type'; Text = 'enum Size : byte { Small }'; Reason = 'underlying type' }
        @{ Name = 'an automatic variable of pwsh'; Text = 'if ($IsWindows) { 1 }'; Reason = '\$IsWindows exists only' }
        @{ Name = 'a #requires of pwsh'; Text = "#requires -Version 7.0`n1"; Reason = 'newer than 5.1' }
    ) {
        $findings = Get-Finding -Text $Text
        $findings.Category | Should -Contain 'syntax'
        ($findings | Where-Object { $_.Reason -match $Reason }) | Should -Not -BeNullOrEmpty -Because ($findings.Reason -join '; ')
    }

    It 'passes 5.1 syntax that resembles it' {
        $text = @'
$a = if ($true) { 1 } else { 2 }
${a?} = 3
$b = ${a?}.ToString()
if ($a -and $b) { Get-Item . | Out-Null }
$c = "tab`there, `$u{1}"
$d = 1kb + 0x1F + 10L + 1.5d + 1e3
$e = 'ab' -replace 'a', 'x'
Get-ChildItem |
    Select-Object -First 1
Get-ChildItem `
    | Select-Object -First 1
$IsWindows = $true
if ($IsWindows) { }
enum Size { Small; Large }
'@
        Get-Finding -Text $text | Should -BeNullOrEmpty
    }
}

Describe 'The 5.1 gate checks commands and parameters against the 5.1 profile' {
    It 'reports <Name>' -ForEach @(
        @{ Name = 'ConvertFrom-Json -AsHashtable'; Text = '$a = "{}" | ConvertFrom-Json -AsHashtable'; Reason = 'ConvertFrom-Json has no parameter -AsHashtable' }
        @{ Name = 'an unknown cmdlet'; Text = 'Get-Frobnicator -Name x'; Reason = "'Get-Frobnicator' is no cmdlet" }
        @{ Name = 'a cmdlet added after 5.1'; Text = 'Get-Error'; Reason = "'Get-Error' is no cmdlet" }
        @{ Name = 'Get-Content -AsByteStream'; Text = 'Get-Content -LiteralPath x -AsByteStream'; Reason = 'no parameter -AsByteStream' }
        @{ Name = 'ForEach-Object -Parallel'; Text = '1, 2 | ForEach-Object -Parallel { $_ }'; Reason = 'no parameter -Parallel' }
        @{ Name = 'Join-Path -AdditionalChildPath'; Text = 'Join-Path -Path a -ChildPath b -AdditionalChildPath c'; Reason = 'no parameter -AdditionalChildPath' }
        @{ Name = 'Join-Path with three paths'; Text = 'Join-Path a b c'; Reason = 'takes 2 path arguments' }
        @{ Name = 'the ProgressAction common parameter'; Text = 'Get-Item . -ProgressAction SilentlyContinue'; Reason = 'no parameter -ProgressAction' }
        @{ Name = 'Set-Content -Encoding utf8BOM'; Text = 'Set-Content -LiteralPath x -Value y -Encoding utf8BOM'; Reason = "no encoding 'utf8BOM'" }
        @{ Name = 'Out-File -Encoding utf8NoBOM'; Text = 'Out-File -FilePath x -Encoding:utf8NoBOM -InputObject 1'; Reason = "no encoding 'utf8NoBOM'" }
        @{ Name = 'a value its enum lacks'; Text = 'Start-Process -FilePath x -WindowStyle Invisible'; Reason = "'Invisible' is not a value of System.Diagnostics.ProcessWindowStyle" }
        @{ Name = 'an ambiguous prefix'; Text = 'Get-ChildItem -Fi x'; Reason = 'ambiguous' }
        @{ Name = 'an alias'; Text = 'Get-ChildItem | select -First 1'; Reason = 'alias of Select-Object' }
        @{ Name = 'a splatted parameter 5.1 lacks'; Text = "`$p = @{ InputObject = '{}'; AsHashtable = `$true }`nConvertFrom-Json @p"; Reason = 'no parameter -AsHashtable' }
        @{ Name = 'a parameter added to the splat later'; Text = "`$p = @{ Path = 'x' }`n`$p.AsByteStream = `$true`nGet-Content @p"; Reason = 'no parameter -AsByteStream' }
    ) {
        $findings = Get-Finding -Text $Text
        ($findings | Where-Object { $_.Category -eq 'command' -and $_.Reason -match $Reason }) |
            Should -Not -BeNullOrEmpty -Because ($findings.Reason -join '; ')
    }

    It 'passes 5.1 commands with their parameters, prefixes, aliases and common parameters' {
        $text = @'
function Get-Thing { param([string]$Anything) $Anything }
Get-Thing -Anything 1 -Whatever 2
$hash = Get-FileHash -Algorithm SHA256 -LiteralPath x
$process = Start-Process -FilePath x -Verb RunAs -PassThru -Wait -WindowStyle Hidden
$json = '{}' | ConvertFrom-Json
Get-ChildItem -Rec -PSPath x -ea Stop -ErrorVariable problem -Directory
Set-Content -LiteralPath x -Value y -Encoding UTF8 -NoNewline -Force
Get-Content -LiteralPath x -Raw -Encoding Byte
Out-File -FilePath x -Encoding utf8 -InputObject 1
Microsoft.PowerShell.Utility\Write-Output 1
Join-Path -Path a -ChildPath b -Resolve
$path = Join-Path $env:TEMP 'x'
& msiexec.exe /i x /qn
Get-CimInstance -ClassName Win32_Service -Filter "Name='x'" -ErrorAction SilentlyContinue
Clear-Host
& $path
& .\other.ps1 -Anything
$p = @{ FilePath = 'x'; ArgumentList = @('/q'); PassThru = $true }
$p['Wait'] = $true
$p.Add('WindowStyle', 'Hidden')
Start-Process @p
function Invoke-Other { $p = @{ AsHashtable = $true }; Invoke-Mine @p }
function Invoke-Mine { param([switch]$AsHashtable) }
'@
        Get-Finding -Text $text | Should -BeNullOrEmpty
    }

    It 'judges each splat by the hashtable assigned last before the command' {
        $text = @'
$p = @{ AsHashtable = $true }
$p = @{ InputObject = '{}' }
ConvertFrom-Json @p
'@
        Get-Finding -Text $text | Should -BeNullOrEmpty
    }
}

Describe 'The 5.1 gate checks .NET types and members against the .NET Framework 4.8 reference assemblies' {
    It 'reports <Name>' -ForEach @(
        @{ Name = 'String.Contains with a comparison on a string literal'; Text = '"x".Contains("y", [StringComparison]::OrdinalIgnoreCase)'; Reason = 'no overload of System.String.Contains takes 2 arguments' }
        @{ Name = 'String.Contains with a comparison on an unknown receiver'; Text = '$a = "x"; $a.Contains("y", [StringComparison]::OrdinalIgnoreCase)'; Reason = 'no .NET Framework 4.8 type has an instance method Contains' }
        @{ Name = 'a .NET Core type'; Text = '[System.Text.Json.JsonSerializer]::Serialize(1)'; Reason = 'type System.Text.Json.JsonSerializer is not' }
        @{ Name = 'a .NET Core static method'; Text = '[IO.Path]::GetRelativePath("a", "b")'; Reason = 'System.IO.Path has no public static method GetRelativePath' }
        @{ Name = 'an overload .NET Framework lacks'; Text = '[IO.File]::ReadAllText("a", [Text.Encoding]::UTF8, 1)'; Reason = 'no overload of System.IO.File::ReadAllText takes 3' }
        @{ Name = 'a .NET Core static property'; Text = '$a = [Environment]::ProcessPath'; Reason = 'no public static member ProcessPath' }
        @{ Name = 'a .NET Core method on a string literal'; Text = '$a = "a".ReplaceLineEndings()'; Reason = 'System.String has no public method ReplaceLineEndings' }
        @{ Name = 'a .NET Core type with New-Object'; Text = 'New-Object -TypeName System.Text.Json.Nodes.JsonObject'; Reason = 'type System.Text.Json.Nodes.JsonObject is not' }
        @{ Name = 'a constructor .NET Framework lacks'; Text = '$a = New-Object System.Text.UTF8Encoding($true, $false, $true)'; Reason = 'no constructor of System.Text.UTF8Encoding takes 3 arguments' }
        @{ Name = 'a constructor with an enum it does not take'; Text = '$a = New-Object -TypeName System.IO.StreamReader -ArgumentList "x", ([IO.FileAccess]::Read)'; Reason = 'no constructor of System.IO.StreamReader takes 2 arguments \(with a System.IO.FileAccess\)' }
        @{ Name = 'a .NET Core generic argument'; Text = '$a = New-Object System.Collections.Generic.List[System.Text.Json.JsonElement]'; Reason = 'type System.Text.Json.JsonElement is not' }
        @{ Name = 'an engine type added after 5.1'; Text = '$a = [System.Management.Automation.PSStyle]::Instance'; Reason = 'PSStyle is not' }
        @{ Name = 'an attribute added after 5.1'; Text = 'function Get-X { param([ValidateNotNullOrWhiteSpace()][string]$A) }'; Reason = 'ValidateNotNullOrWhiteSpace is not' }
        @{ Name = 'an -as with a .NET Core type'; Text = '$a = 1 -as [System.Half]'; Reason = 'System.Half is not' }
        @{ Name = 'an assembly .NET Framework lacks'; Text = 'Add-Type -AssemblyName System.Text.Json'; Reason = 'assembly System.Text.Json is not part' }
        @{ Name = 'a multi-character Split separator'; Text = '$a = "x"; $a.Split("::")'; Reason = 'splits at each of its characters' }
        @{ Name = 'a multi-character Split separator with options'; Text = '"a, b".Split(", ", [StringSplitOptions]::None)'; Reason = 'splits at each of its characters' }
    ) {
        $findings = Get-Finding -Text $Text
        ($findings | Where-Object { $_.Category -eq 'type' -and $_.Reason -match $Reason }) |
            Should -Not -BeNullOrEmpty -Because ($findings.Reason -join '; ')
    }

    It 'passes common .NET Framework 4.8 use' {
        $text = @'
Add-Type -AssemblyName System.Windows.Forms
Add-Type -AssemblyName System.Drawing, PresentationFramework
$text = [IO.File]::ReadAllText('x')
$request = [Net.HttpWebRequest]::Create('https://example.invalid/')
$request.Timeout = 1000
$list = New-Object System.Collections.Generic.List[string]
$list.Add('a')
if ($list.Contains('a')) { }
$map = New-Object 'System.Collections.Generic.Dictionary[string,object]'
$set = [System.Collections.Generic.HashSet[string]]::new([StringComparer]::OrdinalIgnoreCase)
[void][Windows.Forms.MessageBox]::Show('a', 'b', [Windows.Forms.MessageBoxButtons]::OK, [Windows.Forms.MessageBoxIcon]::Error)
[Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12
$index = 'abc'.IndexOf('b', [StringComparison]::OrdinalIgnoreCase)
$same = $text.Equals('x', [StringComparison]::OrdinalIgnoreCase)
$starts = $text.StartsWith('x', [StringComparison]::Ordinal)
$key = [Microsoft.Win32.Registry]::CurrentUser.OpenSubKey('Software')
$base = [Microsoft.Win32.RegistryKey]::OpenBaseKey([Microsoft.Win32.RegistryHive]::LocalMachine, [Microsoft.Win32.RegistryView]::Registry64)
$desktop = [Environment]::GetFolderPath([Environment+SpecialFolder]::Desktop)
$builder = [Text.StringBuilder]::new()
[void]$builder.Append('x').AppendLine()
$empty = [string]::IsNullOrWhiteSpace($text)
$joined = [string]::Join(',', @('a', 'b'))
$combined = [IO.Path]::Combine('a', 'b', 'c')
$stamp = (Get-Date).ToString('yyyy-MM-dd HH:mm:ss')
$number = 0
$parsed = [int]::TryParse('1', [ref]$number)
$bytes = [Text.Encoding]::UTF8.GetBytes('x')
$ordered = [ordered]@{ a = 1 }
$object = [pscustomobject]@{ a = 1 }
$credential = [System.Management.Automation.PSCredential]
$block = [scriptblock]::Create('1')
$shell = New-Object -ComObject WScript.Shell
$link = $shell.CreateShortcut('x.lnk')
$link.Save()
$each = $list.ForEach({ $_ })
$is = $text -is [string]
$as = '1' -as [int]
$mutex = New-Object System.Threading.Mutex -ArgumentList $false, 'Local\x'
$other = New-Object System.Threading.Mutex($false, 'Local\y')
$encoding = New-Object System.Text.UTF8Encoding($true)
$file = New-Object System.IO.FileStream -ArgumentList 'x', ([IO.FileMode]::Create), ([IO.FileAccess]::Write), ([IO.FileShare]::None)
$size = New-Object Drawing.Size(660, 460)
$buffer = New-Object byte[] 65536
$uri = New-Object System.Uri($request.RequestUri)
$point = New-Object Drawing.Point
$parts = 'a,b'.Split(',')
$split = 'a::b'.Split([string[]]@('::'), [StringSplitOptions]::None)
$fields = [Text.RegularExpressions.Regex]::Split('a', ',')
$limited = 'a,;b'.Split(',;', 2)
$formatted = [string]::Format('{0}{1}{2}{3}{4}', 1, 2, 3, 4, 5)
$stream = [IO.File]::Open('x', [IO.FileMode]::Open, [IO.FileAccess]::Read, [IO.FileShare]::Read)
$read = $stream.Read($bytes, 0, $bytes.Length)
$all = [scriptblock]::Create('1').Ast.FindAll({ $true }, $true)
$form = New-Object System.Windows.Forms.Form
$form.Controls.Add($list)
[void]$form.ShowDialog()
[Windows.Forms.Application]::DoEvents()
class Local { [string] Describe([int]$a, [int]$b) { return 'x' } }
$own = [Local]::new()
$own.Describe(1, 2)
Add-Type -Namespace Native -Name Window -MemberDefinition '[DllImport("user32.dll")] public static extern bool SetForegroundWindow(IntPtr h);'
[void][Native.Window]::SetForegroundWindow([IntPtr]::Zero)
function Get-X { [CmdletBinding()] [OutputType([string])] param([Parameter(Mandatory)][ValidateNotNullOrEmpty()][string]$A, [switch]$B) }
'@
        Get-Finding -Text $text | Should -BeNullOrEmpty
    }
}

Describe 'The 5.1 gate reports members that answer otherwise on Windows PowerShell 5.1' {
    It 'reports <Name>' -ForEach @(
        @{ Name = 'the engine''s pattern escape'; Text = '$a = [Management.Automation.WildcardPattern]::Escape($p)'; Reason = 'leaves the backtick bare' }
        @{ Name = 'the pattern escape by its short name'; Text = '$a = [WildcardPattern]::Escape($p)'; Reason = 'leaves the backtick bare' }
        @{ Name = 'IndexOf of a one-character string'; Text = '$a = $t.IndexOf('':'')'; Reason = 'String.IndexOf without a StringComparison' }
        @{ Name = 'LastIndexOf with a start'; Text = '$a = $t.LastIndexOf(''ab'', 3)'; Reason = 'String.LastIndexOf without a StringComparison' }
        @{ Name = 'StartsWith of a string'; Text = '$a = $t.StartsWith("x")'; Reason = 'String.StartsWith without a StringComparison' }
        @{ Name = 'EndsWith of a variable'; Text = '$a = $t.EndsWith($s)'; Reason = 'String.EndsWith without a StringComparison' }
        @{ Name = 'String.Compare of two texts'; Text = '$a = [string]::Compare($x, $y)'; Reason = 'String.Compare without a StringComparison' }
        @{ Name = 'ToLower without a culture'; Text = '$a = $t.ToLower()'; Reason = 'String.ToLower\(\) follows the culture' }
    ) {
        $findings = Get-Finding -Text $Text
        ($findings | Where-Object { $_.Category -eq 'behaviour' -and $_.Reason -match $Reason }) |
            Should -Not -BeNullOrEmpty -Because ($findings.Reason -join '; ')
    }

    It 'passes the same calls with a comparison, a character or the invariant culture' {
        $text = @'
$a = $t.IndexOf(':', [StringComparison]::Ordinal)
$b = $t.LastIndexOf(':', 3, [StringComparison]::Ordinal)
$c = $t.StartsWith('x', [StringComparison]::OrdinalIgnoreCase)
$d = $t.EndsWith($s, $comparison)
$e = $t.IndexOf([char]':')
$f = [string]::Compare($x, $y, [StringComparison]::Ordinal)
$g = $t.ToLowerInvariant()
$h = [regex]::Escape($t)
$i = ([Collections.ArrayList]::new()).IndexOf('x')
'@
        Get-Finding -Text $text | Should -BeNullOrEmpty
    }
}

Describe 'The 5.1 gate leaves COM objects unjudged' {
    It 'passes methods called on COM objects, also when they come from a function of the script or another COM object' {
        $text = @'
function New-ComObject { param([string]$ProgId) return (New-Object -ComObject $ProgId) }
$shell = New-ComObject -ProgId 'WScript.Shell'
[void]$shell.Run('x', 0, $true)
$link = $shell.CreateShortcut('x.lnk')
$link.Save()
$desktop = $shell.SpecialFolders.Item('Desktop')
[void](New-Object -ComObject Shell.Application).Namespace(0).ParseName('x').InvokeVerb('open', 1, 2)
'@
        Get-Finding -Text $text | Should -BeNullOrEmpty
    }

    It 'still judges the same call on an object that is not COM' {
        $text = @'
function New-ComObject { param([string]$ProgId) return (New-Object -ComObject $ProgId) }
$shell = New-ComObject -ProgId 'WScript.Shell'
$item = Get-Item -LiteralPath x
$item.Contains('y', [StringComparison]::OrdinalIgnoreCase)
'@
        $findings = Get-Finding -Text $text
        $findings.Count | Should -Be 1
        $findings[0].Line | Should -Be 4
    }
}

Describe 'The 5.1 gate checks how the file is stored' {
    It 'reports non-ASCII text without a byte order mark and passes it with one' {
        $withoutBom = Join-Path $TestDrive 'without.ps1'
        $withBom = Join-Path $TestDrive 'with.ps1'
        $ascii = Join-Path $TestDrive 'ascii.ps1'
        [IO.File]::WriteAllText($withoutBom, "`$a = 1`n`$b = 'Geen verbinding: één keer'`n", [Text.UTF8Encoding]::new($false))
        [IO.File]::WriteAllText($withBom, "`$b = 'één keer'`n", [Text.UTF8Encoding]::new($true))
        [IO.File]::WriteAllText($ascii, "`$b = 'keer'`n", [Text.UTF8Encoding]::new($false))

        $findings = @(Find-CompatibilityIssue -Context $script:Context -Path $withoutBom)
        $findings.Count | Should -Be 1
        $findings[0].Category | Should -Be 'file'
        $findings[0].Line | Should -Be 2
        Find-CompatibilityIssue -Context $script:Context -Path $withBom | Should -BeNullOrEmpty
        Find-CompatibilityIssue -Context $script:Context -Path $ascii | Should -BeNullOrEmpty
    }
}

Describe 'The 5.1 gate command prints one line per finding and fails when it finds any' {
    BeforeAll {
        $script:Bad = Join-Path $TestDrive 'bad.ps1'
        $script:Good = Join-Path $TestDrive 'good.ps1'
        Set-Content -LiteralPath $script:Bad -Value @('$a = 1', '$b = $a ?? 2', 'Get-Content -LiteralPath x -AsByteStream')
        Set-Content -LiteralPath $script:Good -Value @('$a = 1', 'Get-Content -LiteralPath x -Raw')
    }

    It 'names the file, line, construct and reason of each finding and exits 1' {
        $output = @(& $script:Checker -Path $script:Bad -Context $script:Context)
        $LASTEXITCODE | Should -Be 1
        $output | Should -Contain 'bad.ps1:2: $a ?? 2: null-coalescing operator ?? is PowerShell 7.0 syntax'
        $output | Should -Contain 'bad.ps1:3: Get-Content -AsByteStream: Get-Content has no parameter -AsByteStream on Windows PowerShell 5.1'
        $output[-1] | Should -Be 'bad.ps1: 2 finding(s) (1 command, 1 syntax)'
    }

    It 'exits 0 on a clean script' {
        $output = @(& $script:Checker -Path $script:Good -Context $script:Context)
        $LASTEXITCODE | Should -Be 0
        $output | Should -Be @('good.ps1: 0 finding(s)')
    }

    It 'takes the functions of a script that the checked one loads as its own, and only those' {
        $loaded = Join-Path $TestDrive 'loaded.ps1'
        $caller = Join-Path $TestDrive 'caller.ps1'
        Set-Content -LiteralPath $loaded -Value 'function Save-Thing { param([string]$Name) }'
        Set-Content -LiteralPath $caller -Value @('. ./loaded.ps1', 'Save-Thing -Name x', 'Get-Frobnicator')
        $output = @(& $script:Checker -Path $caller -LoadedPath $loaded -Context $script:Context)
        $LASTEXITCODE | Should -Be 1
        $output -match 'Save-Thing' | Should -BeNullOrEmpty
        $output | Should -Contain "caller.ps1:3: Get-Frobnicator: 'Get-Frobnicator' is no cmdlet, function, alias or Windows program of Windows PowerShell 5.1"
    }

    It 'checks every script named after the options in one run of its own, with a summary line each' {
        $output = @(& dotnet pwsh -NoLogo -NoProfile -File $script:Checker -ProfilePath (Join-Path $TestDrive 'absent/profile.json') $script:Good $script:Bad)
        $LASTEXITCODE | Should -Be 1
        $output | Should -Contain 'good.ps1: 0 finding(s)'
        $output | Should -Contain 'bad.ps1: 1 finding(s) (1 syntax)'
    }

    It 'says so when the profile is missing and still runs the syntax and .NET checks' {
        $output = @(& $script:Checker -Path $script:Bad -ProfilePath (Join-Path $TestDrive 'absent/profile.json'))
        $LASTEXITCODE | Should -Be 1
        $output[0] | Should -Match 'profile not found at .*absent.*command and parameter checks skipped'
        $output | Should -Contain 'bad.ps1:2: $a ?? 2: null-coalescing operator ?? is PowerShell 7.0 syntax'
        $output -match 'AsByteStream' | Should -BeNullOrEmpty
    }
}

Describe 'The gate suite fails without the shared folder' {
    It 'prints one line naming the missing profile, writes "0 1 0" and exits 1' {
        $results = Join-Path $TestDrive 'results'
        $clean = Join-Path $TestDrive 'clean.ps1'
        New-Item -ItemType Directory -Path $results | Out-Null
        Set-Content -LiteralPath $clean -Value 'Get-Content -LiteralPath x -Raw'
        $environment = @{ TEST_RESULTS = $results; SHARED_DIR = (Join-Path $TestDrive 'no-shared'); GATE_SCRIPT = $clean }
        $saved = @{}
        foreach ($name in $environment.Keys) { $saved[$name] = [Environment]::GetEnvironmentVariable($name); [Environment]::SetEnvironmentVariable($name, $environment[$name]) }
        try {
            $output = @(& bash (Join-Path $PSScriptRoot '../suites/gate.sh') 2>&1)
            $exitCode = $LASTEXITCODE
        } finally {
            foreach ($name in $saved.Keys) { [Environment]::SetEnvironmentVariable($name, $saved[$name]) }
        }
        $exitCode | Should -Be 1
        $output.Count | Should -Be 1
        "$($output[0])" | Should -Match '^gate: .*no-shared/windows-powershell-5\.1/profile\.json is missing'
        (Get-Content -LiteralPath (Join-Path $results 'gate')) | Should -Be '0 1 0'
    }
}
