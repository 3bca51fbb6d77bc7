# The deployment kit's PowerShell half (deploy.sh is the flow). Every value is judged by the setup
# script's own functions (SetupRules.ps1 loads them), so the kit and the setup cannot disagree.
#
#   Kit.ps1 -Action prepare -Script S -Candidate C -Upload U -Work W -Summary F -Origin ... -AnyDesk ...
#       measures the files, writes C = S with the new catalog, checks every entry, lays out U, writes F.
#   Kit.ps1 -Action check -Script S -Work W
#       downloads every catalog address and the feed, one line per check; exit code 1 on any failure.
#   Kit.ps1 -Action signer -Script S -Work W -Exe E
#       whether E's signature is intact, and its signer.
# A refusal is one line on standard error and exit code 1; nothing outside -Work is written then.
param(
    [Parameter(Mandatory)][ValidateSet('prepare', 'check', 'signer')][string]$Action,
    [Parameter(Mandatory)][string]$Script,
    [Parameter(Mandatory)][string]$Work,
    [string]$Candidate,
    [string]$Upload,
    [string]$Summary,
    [string]$Origin,
    [string]$AnyDesk,
    [string]$EdgeX86Url,
    [string]$EdgeX86File,
    [string]$EdgeX64Url,
    [string]$EdgeX64File,
    [string]$PrintApp,
    [string]$Environment,
    [string]$Label,
    [string]$AppId,
    [string]$Exe
)
Set-StrictMode -Version 2
$ErrorActionPreference = 'Stop'

$SetupRulesPath = $Script
. (Join-Path $PSScriptRoot 'SetupRules.ps1')
$KitRoot = $PSScriptRoot

# --- The catalog inside the script file ---------------------------------------------------------

$CatalogOpening = "`$Config = @'`n"

function Get-CatalogSpan {
    # Where the one catalog line lies in the file's bytes: Start (first byte) and End (its line feed).
    # Latin-1 maps every byte to one character, so text positions are byte positions.
    param([Parameter(Mandatory)][byte[]]$Bytes)
    $text = [Text.Encoding]::Latin1.GetString($Bytes)
    $opening = $text.IndexOf($CatalogOpening, [StringComparison]::Ordinal)
    if ($opening -lt 0 -or $text.IndexOf($CatalogOpening, $opening + 1, [StringComparison]::Ordinal) -ge 0) {
        throw "the script holds no single catalog (`$Config = @' ... '@)"
    }
    $start = $opening + $CatalogOpening.Length
    $end = $text.IndexOf("`n", $start, [StringComparison]::Ordinal)
    if ($end -lt 0 -or $text.IndexOf("`n'@", $start, [StringComparison]::Ordinal) -ne $end) {
        throw 'the catalog is not one line'
    }
    return [pscustomobject]@{ Start = $start; End = $end }
}

function Read-Catalog {
    param([Parameter(Mandatory)][string]$Path)
    $bytes = [IO.File]::ReadAllBytes($Path)
    $span = Get-CatalogSpan -Bytes $bytes
    # Texts stay texts, as Windows PowerShell 5.1 reads them: no value is turned into a date.
    $text = [Text.Encoding]::UTF8.GetString($bytes, $span.Start, $span.End - $span.Start)
    return ConvertFrom-Json -InputObject $text -DateKind String
}

function Write-CatalogScript {
    # The script's bytes with only the catalog line replaced: byte order mark and line ends stay.
    param(
        [Parameter(Mandatory)][string]$Source,
        [Parameter(Mandatory)][string]$Target,
        [Parameter(Mandatory)]$Catalog
    )
    $bytes = [IO.File]::ReadAllBytes($Source)
    $span = Get-CatalogSpan -Bytes $bytes
    $line = [Text.UTF8Encoding]::new($false).GetBytes((ConvertTo-Json -InputObject $Catalog -Compress -Depth 10))
    $out = [IO.File]::Create($Target)
    try {
        $out.Write($bytes, 0, $span.Start)
        $out.Write($line, 0, $line.Length)
        $out.Write($bytes, $span.End, $bytes.Length - $span.End)
    }
    finally { $out.Dispose() }
}

# --- Measuring ----------------------------------------------------------------------------------

function Get-Measurement {
    param([Parameter(Mandatory)][string]$Path)
    if (-not (Test-Path -LiteralPath $Path -PathType Leaf)) { throw "no such file: $Path" }
    return [pscustomobject]@{
        Path   = (Resolve-Path -LiteralPath $Path).ProviderPath
        Bytes  = (Get-Item -LiteralPath $Path).Length
        Sha256 = (Get-FileHash -LiteralPath $Path -Algorithm SHA256).Hash.ToLowerInvariant()
    }
}

function Receive-MeasuredFile {
    # The given file, or else the address downloaded the way the setup downloads it (address rule
    # on every redirect, TLS 1.2 only), with the setup's own progress text on standard error.
    param([string]$Url, [string]$File, [Parameter(Mandatory)][string]$Name)
    if ($File) { return Get-Measurement -Path $File }
    $target = Join-Path $Work $Name
    Get-DownloadShown -Url $Url -Path $target
    return Get-Measurement -Path $target
}

function Get-DownloadShown {
    # Get-Download with its progress text on standard error: a stand-in status label takes the text.
    param([Parameter(Mandatory)][string]$Url, [Parameter(Mandatory)][string]$Path, [bool]$Brivanta = $false)
    $script:ProgressShown = $false
    $script:StatusLabel = New-Object psobject
    Add-Member -InputObject $StatusLabel -MemberType ScriptProperty -Name Text -Value { '' } -SecondValue {
        param($text)
        [Console]::Error.Write("`r" + $text + '    ')
        $script:ProgressShown = $true
    }
    try {
        Get-Download -Url $Url -Path $Path -Brivanta $Brivanta
        # The last text with the whole size, also for a download too short for the setup's first text.
        $StatusLabel.Text = Get-DownloadProgressText -Name ([IO.Path]::GetFileName($Path)) -Bytes (Get-Item -LiteralPath $Path).Length
    }
    finally {
        $script:StatusLabel = $null
        if ($script:ProgressShown) { [Console]::Error.WriteLine() }
    }
}

# --- Checks -------------------------------------------------------------------------------------

function Assert-KitName {
    # Environment, label and appId become folder, lock, registry and file names and part of the feed
    # pattern; letters, digits and inner hyphens are safe in all of them.
    param([Parameter(Mandatory)][string]$What, [AllowEmptyString()][string]$Value)
    if ($Value -cnotmatch '^[A-Za-z0-9]+(-[A-Za-z0-9]+)*\z' -or $Value.Length -gt 40) {
        throw "$What must be letters and digits (inner hyphens allowed, at most 40): '$Value'"
    }
}

function Assert-KitOrigin {
    # The setup compares the feed's origin with this text as a whole, so only the plain form will do.
    param([Parameter(Mandatory)][string]$Value)
    $uri = $null
    if (-not [Uri]::TryCreate($Value, [UriKind]::Absolute, [ref]$uri) -or $Value -cne ('https://' + $uri.Host)) {
        throw "origin must be https:// and a host name in lower case, with no port, path or trailing '/': $Value"
    }
}

function Get-SignerText {
    param([Parameter(Mandatory)][string]$Path)
    $signature = Get-FileSignature -Path $Path
    return [string]$signature.SignerCertificate.Subject
}

function Invoke-EntryCheck {
    # The setup's checks of one catalog entry against a measured file (or none for an entry the kit
    # does not measure); the first refusal ends the deployment with its own message.
    param([Parameter(Mandatory)][string]$Name, [Parameter(Mandatory)]$Package, $Measured)
    $done = @()
    try {
        Assert-Package -Package $Package
        $done += 'record rule ok'
        if ($null -ne $Measured) {
            if (-not (Test-PackageFile -Path $Measured.Path -Package $Package)) {
                throw 'the measured file changed while it was checked'
            }
            $done += 'file test ok'
            Assert-VendorSignature -Path $Measured.Path -Id $Package.id
            $done += 'signature intact, publisher accepted'
        }
    }
    catch {
        throw "$Name ($($Package.url)): $($_.Exception.Message)"
    }
    return ($done -join ', ')
}

function Test-FeedOffline {
    # The setup's own feed reading and rules, with the download replaced by the local document.
    param([Parameter(Mandatory)][string]$OfflineFeed)
    $WorkRoot = Join-Path $Work 'feed-check'
    $null = New-Item -ItemType Directory -Path $WorkRoot -Force
    # Found through the caller's scopes, so the name must be one the setup's functions do not use.
    function Get-Download { param($Url, $Path, $Brivanta) Copy-Item -LiteralPath $OfflineFeed -Destination $Path }
    return Get-BrivantaPackage
}

function Get-DerivedText {
    # The value of the script's own expression that joins texts with $Config.<Member> inside the
    # given function, so the summary shows each name exactly as the setup builds it.
    param([Parameter(Mandatory)][string]$Function, [Parameter(Mandatory)][string]$Member)
    $definition = $SetupRulesAst.Find({ param($n)
            $n -is [Management.Automation.Language.FunctionDefinitionAst] -and $n.Name -eq $Function }, $true)
    if ($null -eq $definition) { return '(not found in the script)' }
    $joins = $definition.Body.FindAll({ param($n)
            $n -is [Management.Automation.Language.BinaryExpressionAst] -and
            $n.Operator -eq 'Plus' -and $n.Parent -isnot [Management.Automation.Language.BinaryExpressionAst] }, $true)
    foreach ($join in $joins) {
        $leaves = @($join.FindAll({ param($n) $n -isnot [Management.Automation.Language.BinaryExpressionAst] -and
                    $n.Parent -is [Management.Automation.Language.BinaryExpressionAst] }, $true))
        $plain = $true; $uses = $false
        foreach ($leaf in $leaves) {
            if ($leaf -is [Management.Automation.Language.StringConstantExpressionAst]) { continue }
            if ($leaf -is [Management.Automation.Language.MemberExpressionAst] -and
                $leaf.Expression.Extent.Text -eq '$Config' -and $leaf.Member.Extent.Text -in @('environment', 'label', 'appId', 'origin')) {
                if ($leaf.Member.Extent.Text -eq $Member) { $uses = $true }
                continue
            }
            $plain = $false
        }
        # Only joins of constants and catalog values are evaluated; nothing else of the script runs.
        if ($plain -and $uses) { return [string](& ([scriptblock]::Create($join.Extent.Text))) }
    }
    return '(not found in the script)'
}

function Get-EnvironmentNames {
    return [ordered]@{
        'work root'        = Get-WorkRootPath -LocalAppData '%LOCALAPPDATA%'
        'lock'             = Get-DerivedText -Function 'Invoke-WindowMode' -Member 'environment'
        'RunOnce value'    = Get-ResumeValueName
        'feed file name'   = Get-DerivedText -Function 'Get-BrivantaPackage' -Member 'label'
        'shortcut'         = Get-DerivedText -Function 'New-PrintShortcut' -Member 'label'
        'print app folder' = '%LOCALAPPDATA%\' + $Config.appId
        'window title'     = Get-DerivedText -Function 'New-SetupWindow' -Member 'label'
    }
}

# --- Actions ------------------------------------------------------------------------------------

function Invoke-Prepare {
    $catalog = Read-Catalog -Path $Script
    if ($Environment) { $catalog.environment = $Environment }
    if ($Label) { $catalog.label = $Label }
    if ($AppId) { $catalog.appId = $AppId }
    Assert-KitName -What 'environment' -Value $catalog.environment
    Assert-KitName -What 'label' -Value $catalog.label
    Assert-KitName -What 'appId' -Value $catalog.appId

    $anydesk = Get-Measurement -Path $AnyDesk
    $measured = [ordered]@{
        anydesk  = $anydesk
        'edge.x86' = Receive-MeasuredFile -Url $EdgeX86Url -File $EdgeX86File -Name 'MicrosoftEdgeEnterpriseX86.msi'
        'edge.x64' = Receive-MeasuredFile -Url $EdgeX64Url -File $EdgeX64File -Name 'MicrosoftEdgeEnterpriseX64.msi'
    }
    $catalog.origin = $Origin
    $entry = $catalog.packages.anydesk
    $entry.url = $Origin + '/app/tavrik_print/AnyDesk-Orvella-' + $anydesk.Sha256.Substring(0, 16) + '.exe'
    $entry.sha256 = $anydesk.Sha256
    $entry.bytes = $anydesk.Bytes
    foreach ($architecture in @('x86', 'x64')) {
        $entry = $catalog.packages.edge.$architecture
        $entry.url = if ($architecture -eq 'x86') { $EdgeX86Url } else { $EdgeX64Url }
        $entry.sha256 = $measured["edge.$architecture"].Sha256
        $entry.bytes = $measured["edge.$architecture"].Bytes
    }
    Write-CatalogScript -Source $Script -Target $Candidate -Catalog $catalog

    # From here on, the candidate's catalog as the setup itself parses it.
    $SetupRulesPath = $Candidate
    . (Join-Path $KitRoot 'SetupRules.ps1')
    $rows = @(
        [pscustomobject]@{ Name = 'net48'; Package = $Config.packages.net48; Measured = $null }
        [pscustomobject]@{ Name = 'anydesk'; Package = $Config.packages.anydesk; Measured = $measured.anydesk }
        [pscustomobject]@{ Name = 'edge.x86'; Package = $Config.packages.edge.x86; Measured = $measured['edge.x86'] }
        [pscustomobject]@{ Name = 'edge.x64'; Package = $Config.packages.edge.x64; Measured = $measured['edge.x64'] }
    )
    foreach ($row in $rows) {
        $check = Invoke-EntryCheck -Name $row.Name -Package $row.Package -Measured $row.Measured
        if ($null -ne $row.Measured) { $check += ' (' + (Get-SignerText -Path $row.Measured.Path) + ')' }
        else { $check += ' (published values, not measured)' }
        Add-Member -InputObject $row -NotePropertyName Check -NotePropertyValue $check
    }
    Assert-KitOrigin -Value $Config.origin

    $served = Join-Path $Upload 'app/tavrik_print'
    $null = New-Item -ItemType Directory -Path $served -Force
    Copy-Item -LiteralPath $anydesk.Path -Destination (Join-Path $served ([Uri]$Config.packages.anydesk.url).Segments[-1])
    if ($PrintApp) {
        $app = Get-Measurement -Path $PrintApp
        $feedPath = Join-Path $served 'updates.json'
        $feed = [ordered]@{
            schema = 1; origin = $Config.origin; file = [IO.Path]::GetFileName($app.Path)
            sha256 = $app.Sha256; bytes = $app.Bytes
        }
        [IO.File]::WriteAllText($feedPath, (ConvertTo-Json -InputObject $feed) + "`n", [Text.UTF8Encoding]::new($false))
        try {
            $record = Test-FeedOffline -OfflineFeed $feedPath
            if (-not (Test-PackageFile -Path $app.Path -Package $record)) { throw 'the print app changed while it was checked' }
        }
        catch { throw "feed for $($feed.file): $($_.Exception.Message)" }
        Copy-Item -LiteralPath $app.Path -Destination (Join-Path $served $record.file)
        $rows += [pscustomobject]@{
            Name = 'brivanta'; Package = $record; Check = 'feed rules ok, file test ok (updates.json written)'
        }
    }

    $text = New-Object System.Collections.Generic.List[string]
    $text.Add('Catalog written into the script:')
    $text.Add(('{0,-9} {1,10}  {2,-64}  {3}' -f 'entry', 'bytes', 'sha256', 'address / rule check'))
    foreach ($row in $rows) {
        $text.Add(('{0,-9} {1,10}  {2,-64}  {3}' -f $row.Name, $row.Package.bytes, $row.Package.sha256, $row.Package.url))
        $text.Add(('{0,-9} {1,10}  {2,-64}  {3}' -f '', '', '', $row.Check))
    }
    $text.Add('')
    $text.Add("Environment '$($Config.environment)', label '$($Config.label)', appId '$($Config.appId)', origin $($Config.origin):")
    $names = Get-EnvironmentNames
    foreach ($key in $names.Keys) { $text.Add(('  {0,-17} {1}' -f $key, $names[$key])) }
    [IO.File]::WriteAllLines($Summary, $text)
    [IO.File]::WriteAllText((Join-Path $Work 'environment'), $Config.environment)
}

function Invoke-Signer {
    # The signed exe's own signature, judged the way the catalog's vendor files are.
    $signature = Get-FileSignature -Path $Exe
    if ($signature.Status -ne 'Valid') { throw "the signature of $Exe is not intact ($($signature.Status))" }
    Write-Output ('intact, signer ' + $signature.SignerCertificate.Subject)
}

function Write-CheckLine {
    param([bool]$Ok, [string]$Subject, [string]$Text)
    $script:CheckCount++
    if (-not $Ok) { $script:CheckFailures++ }
    Write-Output (('{0,-6} {1,-9} {2}' -f $(if ($Ok) { 'ok' } else { 'FAILED' }), $Subject, $Text))
}

function Invoke-RemoteEntryCheck {
    # Download, size and digest, signature: each its own line; a step runs only after the one before passed.
    param([Parameter(Mandatory)][string]$Name, [Parameter(Mandatory)]$Package)
    $path = Join-Path $Work ([string]$Package.file)
    try { Assert-Package -Package $Package }
    catch { Write-CheckLine $false $Name ('record rule: ' + $_.Exception.Message); return }
    $sameOrigin = Test-SameOriginPackage -Id $Package.id
    try { Get-DownloadShown -Url $Package.url -Path $path -Brivanta $sameOrigin }
    catch { Write-CheckLine $false $Name ("download $($Package.url): " + $_.Exception.Message); return }
    Write-CheckLine $true $Name "download $($Package.url)"
    if (-not (Test-PackageFile -Path $path -Package $Package)) {
        $got = Get-Measurement -Path $path
        Write-CheckLine $false $Name "size and SHA-256: served $($got.Bytes) bytes, $($got.Sha256); catalog $($Package.bytes) bytes, $($Package.sha256)"
        return
    }
    Write-CheckLine $true $Name "size $($Package.bytes) and SHA-256 $($Package.sha256)"
    if ($Package.id -eq 'brivanta') { return }
    try {
        Assert-VendorSignature -Path $path -Id $Package.id
        Write-CheckLine $true $Name ('signature intact, accepted publisher: ' + (Get-SignerText -Path $path))
    }
    catch { Write-CheckLine $false $Name ('signature: ' + $_.Exception.Message) }
}

function Invoke-Check {
    $script:CheckCount = 0; $script:CheckFailures = 0
    # Every request as the setup makes it: TLS 1.2 only.
    Set-SecureProtocol
    Write-Output "Checking environment '$($Config.environment)' at $($Config.origin) and the catalog's addresses:"
    Invoke-RemoteEntryCheck -Name 'net48' -Package $Config.packages.net48
    Invoke-RemoteEntryCheck -Name 'anydesk' -Package $Config.packages.anydesk
    Invoke-RemoteEntryCheck -Name 'edge.x86' -Package $Config.packages.edge.x86
    Invoke-RemoteEntryCheck -Name 'edge.x64' -Package $Config.packages.edge.x64
    $WorkRoot = $Work
    $feedUrl = $Config.origin + '/app/tavrik_print/updates.json'
    try {
        $record = Get-BrivantaPackage
        Write-CheckLine $true 'feed' "$feedUrl over TLS 1.2, feed rules passed: $($record.file)"
        Invoke-RemoteEntryCheck -Name 'brivanta' -Package $record
    }
    catch { Write-CheckLine $false 'feed' ("${feedUrl}: " + $_.Exception.Message) }
    Write-Output ('Signatures: checked intact (the file''s digest matches its signature) and signed by the accepted ' +
        'publisher. Whether the certificate chain is trusted is Windows'' judgement: Linux''s certificate bundle ' +
        'lacks the code-signing roots.')
    Write-Output "$($script:CheckCount - $script:CheckFailures) of $($script:CheckCount) checks passed."
    if ($script:CheckFailures -gt 0) { exit 1 }
}

try {
    switch ($Action) {
        'prepare' { Invoke-Prepare }
        'check' { Invoke-Check }
        'signer' { Invoke-Signer }
    }
}
catch {
    [Console]::Error.WriteLine('deploy: refused: ' + $_.Exception.Message)
    exit 1
}
