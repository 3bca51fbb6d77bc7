// A stand-in for the few Windows Forms and System.Drawing pieces the setup window uses, so that the
// window code runs unchanged on a computer without Windows Forms. It draws nothing. Message boxes are
// recorded instead of shown, the message pump is counted and time-stamped, and a modal dialog hands
// control to a test hook for as long as it is "open".
using System;
using System.Collections;
using System.Collections.Generic;
using System.Diagnostics;

namespace WinFormsStandIn
{
    // System.Drawing.Font needs GDI+, which this computer lacks. The loader maps the short type name
    // Drawing.Font onto this class; System.Drawing.FontStyle and System.Drawing.Size are the real ones.
    public sealed class Font : IDisposable
    {
        public Font(string familyName, float emSize) : this(familyName, emSize, System.Drawing.FontStyle.Regular) { }

        public Font(string familyName, float emSize, System.Drawing.FontStyle style)
        {
            if (string.IsNullOrEmpty(familyName)) throw new ArgumentException("A font needs a family name.", "familyName");
            if (emSize <= 0 || float.IsNaN(emSize) || float.IsInfinity(emSize)) throw new ArgumentException("A font size must be positive.", "emSize");
            Name = familyName;
            Size = emSize;
            Style = style;
        }

        public string Name { get; private set; }
        // In points, as the two- and three-argument constructors take it.
        public float Size { get; private set; }
        public float SizeInPoints { get { return Size; } }
        public System.Drawing.FontStyle Style { get; private set; }
        public bool Bold { get { return (Style & System.Drawing.FontStyle.Bold) != 0; } }
        public void Dispose() { }

        public override string ToString()
        {
            return Name + ", " + Size.ToString(System.Globalization.CultureInfo.InvariantCulture) + "pt, " + Style;
        }
    }

    public sealed class MessageBoxRecord
    {
        public string Text { get; internal set; }
        public string Caption { get; internal set; }
        public System.Windows.Forms.MessageBoxButtons Buttons { get; internal set; }
        public System.Windows.Forms.MessageBoxIcon Icon { get; internal set; }
        // Milliseconds since the last Reset.
        public double Milliseconds { get; internal set; }
    }

    // What happened through the toolkit since the last Reset, and the hooks a test acts through.
    public static class Recorder
    {
        private static readonly Stopwatch clock = Stopwatch.StartNew();
        private static readonly List<MessageBoxRecord> messageBoxes = new List<MessageBoxRecord>();
        private static readonly List<double> doEventsMilliseconds = new List<double>();
        private static readonly List<System.Windows.Forms.Form> dialogsShown = new List<System.Windows.Forms.Form>();

        public static IList<MessageBoxRecord> MessageBoxes { get { return messageBoxes; } }
        // One entry per Application.DoEvents call: milliseconds since the last Reset.
        public static IList<double> DoEventsMilliseconds { get { return doEventsMilliseconds; } }
        public static int DoEventsCount { get { return doEventsMilliseconds.Count; } }
        public static IList<System.Windows.Forms.Form> DialogsShown { get { return dialogsShown; } }
        public static bool VisualStylesEnabled { get; internal set; }

        // Called by ShowDialog while the form is open. Without it the user closes the form at once.
        public static Action<System.Windows.Forms.Form> WhileDialogShown { get; set; }
        // Called by every Application.DoEvents, as pending input would be handled there.
        public static Action DuringDoEvents { get; set; }

        public static double ElapsedMilliseconds { get { return clock.Elapsed.TotalMilliseconds; } }

        public static void Reset()
        {
            messageBoxes.Clear();
            doEventsMilliseconds.Clear();
            dialogsShown.Clear();
            VisualStylesEnabled = false;
            WhileDialogShown = null;
            DuringDoEvents = null;
            clock.Restart();
        }

        // The longest time in which the window could not have handled input: between two pump calls,
        // and from `from` to the first call and from the last call to `to` (milliseconds since Reset).
        public static double LongestDoEventsGap(double from, double to)
        {
            double longest = 0;
            double previous = from;
            foreach (double time in doEventsMilliseconds)
            {
                if (time < from || time > to) continue;
                longest = Math.Max(longest, time - previous);
                previous = time;
            }
            return Math.Max(longest, to - previous);
        }

        internal static void RecordMessageBox(string text, string caption, System.Windows.Forms.MessageBoxButtons buttons, System.Windows.Forms.MessageBoxIcon icon)
        {
            messageBoxes.Add(new MessageBoxRecord { Text = text, Caption = caption, Buttons = buttons, Icon = icon, Milliseconds = ElapsedMilliseconds });
        }

        internal static void RecordDoEvents()
        {
            doEventsMilliseconds.Add(ElapsedMilliseconds);
            Action hook = DuringDoEvents;
            if (hook != null) hook();
        }

        internal static void RecordDialog(System.Windows.Forms.Form form)
        {
            dialogsShown.Add(form);
        }
    }
}

namespace System.Windows.Forms
{
    public enum DockStyle { None = 0, Top = 1, Bottom = 2, Left = 3, Right = 4, Fill = 5 }

    public enum FlowDirection { LeftToRight = 0, TopDown = 1, RightToLeft = 2, BottomUp = 3 }

    public enum FormStartPosition { Manual = 0, CenterScreen = 1, WindowsDefaultLocation = 2, WindowsDefaultBounds = 3, CenterParent = 4 }

    public enum DialogResult { None = 0, OK = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 }

    public enum MessageBoxButtons { OK = 0, OKCancel = 1, AbortRetryIgnore = 2, YesNoCancel = 3, YesNo = 4, RetryCancel = 5 }

    public enum MessageBoxIcon { None = 0, Hand = 16, Stop = 16, Error = 16, Question = 32, Exclamation = 48, Warning = 48, Asterisk = 64, Information = 64 }

    public enum CloseReason { None = 0, WindowsShutDown = 1, MdiFormClosing = 2, UserClosing = 3, TaskManagerClosing = 4, FormOwnerClosing = 5, ApplicationExitCall = 6 }

    public struct Padding
    {
        public Padding(int all) : this(all, all, all, all) { }

        public Padding(int left, int top, int right, int bottom) : this()
        {
            Left = left;
            Top = top;
            Right = right;
            Bottom = bottom;
        }

        public int Left { get; set; }
        public int Top { get; set; }
        public int Right { get; set; }
        public int Bottom { get; set; }
        // -1 when the four sides differ.
        public int All { get { return (Left == Top && Top == Right && Right == Bottom) ? Left : -1; } }
    }

    public class Control : IDisposable
    {
        private static readonly WinFormsStandIn.Font defaultFont = new WinFormsStandIn.Font("Microsoft Sans Serif", 8.25f);
        private WinFormsStandIn.Font font;
        private readonly ControlCollection controls;

        public Control()
        {
            controls = new ControlCollection(this);
            Text = string.Empty;
            Enabled = true;
        }

        public static WinFormsStandIn.Font DefaultFont { get { return defaultFont; } }

        public string Text { get; set; }
        public System.Drawing.Size Size { get; set; }
        public bool AutoSize { get; set; }
        public bool Enabled { get; set; }
        public DockStyle Dock { get; set; }
        public Padding Padding { get; set; }
        public object Tag { get; set; }
        public Control Parent { get; internal set; }
        public ControlCollection Controls { get { return controls; } }
        public bool IsDisposed { get; private set; }

        // Real Windows Forms never lays out a control left suspended: a window built that way shows
        // its controls piled up at the top left.
        private int layoutSuspensions;
        public bool LayoutSuspended { get { return layoutSuspensions > 0; } }
        public void SuspendLayout() { layoutSuspensions++; }
        public void ResumeLayout() { ResumeLayout(true); }
        public void ResumeLayout(bool performLayout) { if (layoutSuspensions > 0) layoutSuspensions--; }

        // Ambient: a control without a font of its own shows its parent's.
        public WinFormsStandIn.Font Font
        {
            get
            {
                if (font != null) return font;
                return Parent != null ? Parent.Font : defaultFont;
            }
            set { font = value; }
        }

        // Input reaches a control only when it and every control around it are enabled.
        public bool CanTakeInput
        {
            get
            {
                for (Control control = this; control != null; control = control.Parent)
                {
                    if (!control.Enabled) return false;
                }
                return !IsDisposed;
            }
        }

        public void Dispose()
        {
            foreach (Control child in controls) child.Dispose();
            IsDisposed = true;
        }

        public class ControlCollection : IEnumerable<Control>
        {
            private readonly Control owner;
            private readonly List<Control> items = new List<Control>();

            internal ControlCollection(Control owner) { this.owner = owner; }

            public int Count { get { return items.Count; } }
            public Control this[int index] { get { return items[index]; } }

            public void Add(Control value)
            {
                if (value == null) throw new ArgumentNullException("value");
                if (value.Parent != null) value.Parent.Controls.items.Remove(value);
                items.Add(value);
                value.Parent = owner;
            }

            public void AddRange(Control[] controls)
            {
                if (controls == null) throw new ArgumentNullException("controls");
                foreach (Control control in controls) Add(control);
            }

            public IEnumerator<Control> GetEnumerator() { return items.GetEnumerator(); }
            IEnumerator IEnumerable.GetEnumerator() { return items.GetEnumerator(); }
        }
    }

    public class Label : Control { }

    public class CheckBox : Control
    {
        public bool Checked { get; set; }
    }

    public class Button : Control
    {
        public event EventHandler Click;

        // As a click by the user: nothing happens while the button cannot take input.
        public void PerformClick()
        {
            if (!CanTakeInput) return;
            EventHandler handler = Click;
            if (handler != null) handler(this, EventArgs.Empty);
        }
    }

    public class FlowLayoutPanel : Control
    {
        public FlowLayoutPanel()
        {
            FlowDirection = FlowDirection.LeftToRight;
            WrapContents = true;
        }

        public FlowDirection FlowDirection { get; set; }
        public bool WrapContents { get; set; }
        public bool AutoScroll { get; set; }
    }

    public class FormClosingEventArgs : EventArgs
    {
        public FormClosingEventArgs(CloseReason closeReason, bool cancel)
        {
            CloseReason = closeReason;
            Cancel = cancel;
        }

        public CloseReason CloseReason { get; private set; }
        public bool Cancel { get; set; }
    }

    public delegate void FormClosingEventHandler(object sender, FormClosingEventArgs e);

    public class Form : Control
    {
        public Form()
        {
            StartPosition = FormStartPosition.WindowsDefaultLocation;
            ClientSize = new System.Drawing.Size(284, 261);
        }

        public event FormClosingEventHandler FormClosing;

        public System.Drawing.Size ClientSize { get; set; }
        public FormStartPosition StartPosition { get; set; }
        public DialogResult DialogResult { get; set; }
        // True from ShowDialog until a close request is let through.
        public bool Visible { get; private set; }
        // Close requests that a FormClosing handler cancelled.
        public int RefusedCloseCount { get; private set; }

        public DialogResult ShowDialog()
        {
            if (Visible) throw new InvalidOperationException("The form is already shown.");
            if (IsDisposed) throw new ObjectDisposedException("Form");
            Visible = true;
            DialogResult = DialogResult.None;
            WinFormsStandIn.Recorder.RecordDialog(this);
            Action<Form> hook = WinFormsStandIn.Recorder.WhileDialogShown;
            if (hook != null) hook(this); else Close();
            if (Visible)
            {
                // A real message loop would keep waiting; a test that leaves the form open is wrong.
                Visible = false;
                throw new InvalidOperationException("The dialog was still open when the test's hook returned.");
            }
            return DialogResult;
        }

        // As the user's request to close: the FormClosing handlers may refuse it.
        public void Close()
        {
            if (!Visible)
            {
                Dispose();
                return;
            }
            FormClosingEventArgs args = new FormClosingEventArgs(CloseReason.UserClosing, false);
            FormClosingEventHandler handler = FormClosing;
            if (handler != null) handler(this, args);
            if (args.Cancel)
            {
                RefusedCloseCount++;
                return;
            }
            Visible = false;
            if (DialogResult == DialogResult.None) DialogResult = DialogResult.Cancel;
        }
    }

    public static class MessageBox
    {
        public static DialogResult Show(string text)
        {
            return Show(text, string.Empty, MessageBoxButtons.OK, MessageBoxIcon.None);
        }

        public static DialogResult Show(string text, string caption)
        {
            return Show(text, caption, MessageBoxButtons.OK, MessageBoxIcon.None);
        }

        public static DialogResult Show(string text, string caption, MessageBoxButtons buttons)
        {
            return Show(text, caption, buttons, MessageBoxIcon.None);
        }

        public static DialogResult Show(string text, string caption, MessageBoxButtons buttons, MessageBoxIcon icon)
        {
            WinFormsStandIn.Recorder.RecordMessageBox(text, caption, buttons, icon);
            return DialogResult.OK;
        }
    }

    public static class Application
    {
        public static void EnableVisualStyles()
        {
            WinFormsStandIn.Recorder.VisualStylesEnabled = true;
        }

        public static void DoEvents()
        {
            WinFormsStandIn.Recorder.RecordDoEvents();
        }
    }
}
